'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const D = require('../audio-display.js');

test('the system-audio levels become bars only when they are 24 numbers', () => {
  const levels = Array.from({ length: 24 }, (_, i) => i % 7);
  const bars = D.systemAudioBars(levels);
  assert.equal(bars.length, 24);
  assert.deepEqual(bars.slice(0, 7).map((v) => +v.toFixed(3)), [0, 0.167, 0.333, 0.5, 0.667, 0.833, 1]);
  assert.deepEqual(D.systemAudioBars([...levels.slice(0, 23), 9]).slice(-1), [1], 'clamped to the top');
  assert.deepEqual(D.systemAudioBars([...levels.slice(0, 23), -2]).slice(-1), [0]);
  for (const bad of [null, undefined, levels.slice(1), [...levels, 0], [...levels.slice(1), 'x'], [...levels.slice(1), NaN], '[]']) {
    assert.equal(D.systemAudioBars(bad), null, JSON.stringify(bad));
  }
});

// The display in a page of its own, with a clock, animation frames and timers
// the test runs by hand.
function displayPage() {
  const fs = require('node:fs');
  const path = require('node:path');
  const vm = require('node:vm');
  let clock = 0;
  const frames = [];
  const timers = [];
  const context2d = new Proxy({}, { get: () => () => {} });
  const page = {
    performance: { now: () => clock },
    requestAnimationFrame: (callback) => frames.push(callback),
    setTimeout: (callback, ms) => timers.push({ at: clock + ms, callback }),
    addEventListener: () => {},
  };
  vm.runInNewContext(fs.readFileSync(path.join(__dirname, '..', 'audio-display.js'), 'utf8'), page);
  const analyser = {
    frequencyBinCount: 1024,
    fftSize: 2048,
    getByteFrequencyData: (bins) => bins.fill(200),
    getFloatTimeDomainData: (wave) => wave.fill(0.5),
  };
  const engine = { playing: true, analyser, context: { sampleRate: 44100 } };
  const canvas = { clientWidth: 118, clientHeight: 62, width: 0, height: 0, getContext: () => context2d };
  page.getComputedStyle = () => ({ getPropertyValue: () => '' });
  const display = new page.QuillmereAudioDisplay.AudioDisplay({ canvas, engine });
  // Runs the page for `ms` at 60 display frames a second; answers how many
  // animation frames it asked for.
  const run = (ms) => {
    let asked = 0;
    for (const end = clock + ms; clock < end;) {
      clock += 1000 / 60;
      const due = [];
      const waiting = [];
      for (const timer of timers.splice(0)) (timer.at <= clock ? due : waiting).push(timer);
      timers.push(...waiting);
      for (const timer of due) timer.callback();
      const callbacks = frames.splice(0);
      asked += callbacks.length;
      for (const callback of callbacks) callback(clock);
    }
    return asked;
  };
  return { engine, display, run, rate: page.QuillmereAudioDisplay.FRAMES_PER_SECOND, pending: () => frames.length + timers.length };
}

test('while playing the display asks for its own frames only, and at rest for none', () => {
  const page = displayPage();
  const asked = page.run(10000);
  // The display's own rate, not the display's 60 frames a second.
  const own = page.rate * 10;
  assert.ok(page.rate < 60 && asked >= own * 0.9 && asked <= own * 1.1, `animation frames in 10 s: ${asked}`);
  page.engine.playing = false;
  page.run(10000);
  assert.equal(page.pending(), 0, 'no frame or timer once the bars have fallen');
  page.engine.playing = true;
  page.display.wake();
  assert.ok(page.run(1000) >= page.rate * 0.9, 'playing again wakes the display');
});
