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
