'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const E = require('../equalizer.js');

const flat = () => E.defaultSettings();

test('a band lifts its own frequency by its gain and leaves far ones alone', () => {
  const rate = 48000;
  for (const [index, frequency] of [[4, 500], [7, 4000]]) {
    const settings = E.withBand(flat(), index, 6);
    assert.ok(Math.abs(E.responseDb(settings, frequency, rate) - 6) < 0.05, `${frequency} Hz`);
    assert.ok(Math.abs(E.responseDb(settings, frequency * 8, rate)) < 0.5);
  }
  // Shelves reach their gain well beyond their corner.
  assert.ok(Math.abs(E.responseDb(E.withBand(flat(), 0, -9), 10, rate) + 9) < 0.2);
  assert.ok(Math.abs(E.responseDb(E.withBand(flat(), 9, 9), 22000, rate) - 9) < 0.6);
  const off = { ...E.withBand(flat(), 5, 12), enabled: false };
  assert.equal(E.responseDb(off, 1000, rate), 0);
});

test('presets leave headroom and settings are read defensively', () => {
  for (const name of Object.keys(E.PRESETS)) {
    const settings = E.withPreset(flat(), name);
    assert.equal(settings.preset, name);
    assert.equal(settings.preamp, -Math.max(0, ...E.PRESETS[name]));
  }
  assert.deepEqual(E.normalizeSettings('nonsense'), flat());
  const read = E.normalizeSettings({ enabled: false, preamp: 40, gains: [99, -99, 'x', 0, 0, 0, 0, 0, 0, 1.26], preset: 'Rock' });
  assert.equal(read.enabled, false);
  assert.equal(read.preamp, 12);
  assert.deepEqual(read.gains.slice(0, 3), [12, -12, 0]);
  assert.equal(read.gains[9], 1.3);
  assert.equal(read.preset, 'Custom');
  assert.equal(E.withBand(E.withPreset(flat(), 'Pop'), 3, 1).preset, 'Custom');
  assert.deepEqual(E.BANDS.map(E.bandLabel).slice(-3), ['4k', '8k', '16k']);
});
