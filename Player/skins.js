// Page-wide basics shared by the player and the lyrics page: the one function
// through which every bridge is called, the skins, and the notes and parts of
// a catalog row that the streaming views build alike.
(function (root, factory) {
  const api = factory(root);
  if (typeof module === 'object' && module.exports) module.exports = api;
  else {
    root.QuillmereSkins = api;
    if (root.window && !root.quillmereBridge) root.quillmereBridge = api.createBridge(root);
  }
}(typeof globalThis !== 'undefined' ? globalThis : this, function (root) {
  'use strict';

  const REQUEST_EVENT = 'quillmere-bridge-request';
  const REPLY_EVENT = 'quillmere-bridge-reply';
  const UNAVAILABLE = 'Not available outside the app.';

  // The native handlers live in an isolated world; a relay there listens for
  // our request events and answers with reply events. Details travel as JSON
  // text because objects do not cross worlds. The relay accepts a request
  // synchronously with preventDefault(), so a page opened in a plain browser
  // learns at once that nobody is listening.
  function createBridge(target) {
    const pending = new Map();
    let counter = 0;
    const prefix = Math.random().toString(36).slice(2, 10);
    const bridge = { available: true };

    target.addEventListener(REPLY_EVENT, (event) => {
      let reply;
      try {
        reply = JSON.parse(event.detail);
      } catch {
        return;
      }
      if (!reply || typeof reply.id !== 'string' || !pending.has(reply.id)) return;
      const { resolve, reject } = pending.get(reply.id);
      pending.delete(reply.id);
      if (typeof reply.error === 'string') reject(new Error(reply.error));
      else resolve(reply.value === undefined ? null : reply.value);
    });

    bridge.post = function post(name, body) {
      counter += 1;
      const id = `${prefix}-${counter}`;
      let detail;
      try {
        detail = JSON.stringify({ id, name, body: body === undefined ? null : body });
      } catch (error) {
        return Promise.reject(error);
      }
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        const event = new target.CustomEvent(REQUEST_EVENT, { detail, cancelable: true });
        const accepted = !target.dispatchEvent(event);
        if (!accepted) {
          pending.delete(id);
          bridge.available = false;
          reject(new Error(UNAVAILABLE));
        } else {
          bridge.available = true;
        }
      });
    };
    bridge.pendingCount = () => pending.size;
    return bridge;
  }

  const SKINS = [
    { id: 'graphite', name: 'Graphite', note: 'Quiet charcoal with an amber display.' },
    { id: 'phosphor', name: 'Phosphor', note: 'Green terminal glow, monospaced throughout.' },
    { id: 'arcade', name: 'Arcade', note: 'Pixel type on deep violet.' },
    { id: 'daylight', name: 'Daylight', note: 'Soft paper tones, easy on bright rooms.' },
  ];
  const SKIN_KEY = 'quillmere-skin';
  const DISPLAY_KEY = 'quillmere-display-style';
  const DISPLAY_STYLES = ['bars', 'blocks', 'line', 'off'];

  function normalizeSkin(id) {
    return SKINS.some((skin) => skin.id === id) ? id : SKINS[0].id;
  }

  function normalizeDisplayStyle(style) {
    return DISPLAY_STYLES.includes(style) ? style : DISPLAY_STYLES[0];
  }

  function readSetting(storage, key) {
    try {
      return storage ? storage.getItem(key) : null;
    } catch {
      return null;
    }
  }

  function writeSetting(storage, key, value) {
    try {
      if (storage) storage.setItem(key, value);
    } catch {
      // Storage full or disabled: the choice lasts for this session only.
    }
  }

  function applySkin(doc, storage, id) {
    const skin = normalizeSkin(id);
    doc.documentElement.dataset.skin = skin;
    writeSetting(storage, SKIN_KEY, skin);
    return skin;
  }

  function storedSkin(storage) {
    return normalizeSkin(readSetting(storage, SKIN_KEY));
  }

  function storedDisplayStyle(storage) {
    return normalizeDisplayStyle(readSetting(storage, DISPLAY_KEY));
  }

  function saveDisplayStyle(storage, style) {
    const value = normalizeDisplayStyle(style);
    writeSetting(storage, DISPLAY_KEY, value);
    return value;
  }

  // Both pages follow a skin chosen in the other one.
  function followSkinChanges(win) {
    win.addEventListener('storage', (event) => {
      if (event.key === SKIN_KEY) win.document.documentElement.dataset.skin = normalizeSkin(event.newValue);
    });
  }

  // A note's sentence where an action was taken: hidden while there is none,
  // marked as an error when it is one.
  function showNote(element, message, isError) {
    element.textContent = message || '';
    element.hidden = !message;
    element.classList.toggle('notice-error', Boolean(isError));
  }

  // ---- Catalog rows ------------------------------------------------------

  // A row's small icon button, named by its label; its click is the button's
  // own, not a click on the row.
  function rowButton(doc, className, label, path, onClick) {
    const button = doc.createElement('button');
    button.type = 'button';
    button.className = `icon-button ${className}`;
    button.title = label;
    button.setAttribute('aria-label', label);
    button.innerHTML = `<svg viewBox="0 0 20 20" aria-hidden="true"><path d="${path}"/></svg>`;
    button.addEventListener('click', (event) => {
      event.stopPropagation();
      onClick(button);
    });
    return button;
  }

  // The artwork (left out when it cannot load), the title over its subtitle,
  // and the time of a row, each with the view's class from `classes`.
  function rowCells(doc, classes, { artwork, title, subtitle, time }) {
    const art = doc.createElement('span');
    art.className = classes.art;
    if (artwork) {
      const image = doc.createElement('img');
      image.alt = '';
      image.loading = 'lazy';
      image.referrerPolicy = 'no-referrer';
      image.src = artwork;
      image.addEventListener('error', () => image.remove(), { once: true });
      art.append(image);
    }
    const words = doc.createElement('span');
    words.className = classes.words;
    const titleLine = doc.createElement('span');
    titleLine.className = classes.title;
    titleLine.textContent = title || 'Untitled';
    const subtitleLine = doc.createElement('span');
    subtitleLine.className = classes.subtitle;
    subtitleLine.textContent = subtitle;
    words.append(titleLine, subtitleLine);
    const timeCell = doc.createElement('span');
    timeCell.className = classes.time;
    timeCell.textContent = time;
    return [art, words, timeCell];
  }

  // A sentence on a row, said as an alert, that goes away after `lingerMs`.
  function rowNote(item, className, message, lingerMs) {
    const doc = item.ownerDocument;
    let note = item.querySelector(`.${className}`);
    if (!note) {
      note = doc.createElement('span');
      note.className = className;
      note.setAttribute('role', 'alert');
      item.append(note);
    }
    note.textContent = message;
    doc.defaultView.setTimeout(() => note.remove(), lingerMs);
  }

  if (root.document && root.document.documentElement) {
    root.document.documentElement.dataset.skin = storedSkin(root.localStorage);
  }

  return {
    createBridge, REQUEST_EVENT, REPLY_EVENT, UNAVAILABLE,
    SKINS, DISPLAY_STYLES, normalizeSkin, normalizeDisplayStyle, applySkin, storedSkin,
    storedDisplayStyle, saveDisplayStyle, followSkinChanges, readSetting, writeSetting,
    showNote, rowButton, rowCells, rowNote,
  };
}));
