'use strict';
// A window for views that only need their elements to take what they do with
// them: every element accepts any property, call and listener and is shown;
// the document's `hidden` is the test's to set, and the window's timers and
// intervals run only when the test says.
function element() {
  return new Proxy(function () {}, {
    get(target, name) {
      if (name === Symbol.iterator) return function* () {};
      if (name === Symbol.toPrimitive) return () => '';
      if (name === 'hidden' && !(name in target)) return false;
      if (!(name in target)) target[name] = element();
      return target[name];
    },
    apply: () => element(),
  });
}

function fakeWindow() {
  const listeners = new Map();
  const timers = new Map();
  const intervals = new Map();
  let next = 1;
  const listen = (type, listener) => listeners.set(type, [...(listeners.get(type) || []), listener]);
  const doc = {
    hidden: false,
    getElementById: () => element(),
    createElement: () => element(),
    querySelector: () => element(),
    querySelectorAll: () => [],
    addEventListener: listen,
  };
  const win = {
    document: doc,
    addEventListener() {},
    MutationObserver: class { observe() {} },
    setTimeout(fn, ms) { timers.set(next, { fn, ms }); return next++; },
    clearTimeout(id) { timers.delete(id); },
    setInterval(fn, ms) { intervals.set(next, { fn, ms }); return next++; },
    clearInterval(id) { intervals.delete(id); },
  };
  doc.defaultView = win;
  const setHidden = (hidden) => {
    doc.hidden = hidden;
    for (const listener of listeners.get('visibilitychange') || []) listener();
  };
  return { win, doc, timers, intervals, setHidden };
}

module.exports = { fakeWindow };
