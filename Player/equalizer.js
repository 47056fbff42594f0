// A ten-band graphic equalizer with a preamp and presets. The same node chain
// carries both playback paths (audio element and gapless buffers).
(function (root, factory) {
  const api = factory(root);
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.QuillmereEqualizer = api;
}(typeof globalThis !== 'undefined' ? globalThis : this, function (root) {
  'use strict';

  const BANDS = [31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000];
  const GAIN_LIMIT = 12;
  // One octave per band: Q = sqrt(2) / (2^1 - 1) ≈ 1.41.
  const BAND_Q = Math.SQRT2;
  const STORAGE_KEY = 'quillmere-equalizer';

  const PRESETS = {
    Flat: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0],
    'Bass Boost': [7, 6, 5, 3, 1, 0, 0, 0, 0, 0],
    'Treble Boost': [0, 0, 0, 0, 0, 1, 3, 5, 6, 7],
    Rock: [5, 4, 2, -1, -2, -1, 2, 4, 5, 5],
    Pop: [-1, 1, 3, 4, 3, 1, -1, -1, 0, 1],
    Jazz: [3, 2, 1, 2, -1, -1, 0, 1, 2, 3],
    Classical: [4, 3, 2, 1, -1, -1, 0, 2, 3, 4],
    Electronic: [5, 4, 1, 0, -2, 2, 1, 2, 4, 5],
    Vocal: [-2, -2, -1, 1, 3, 4, 3, 1, 0, -1],
    Loudness: [6, 4, 0, 0, -1, 0, -1, 0, 4, 6],
  };

  function clampGain(db) {
    const value = Number(db);
    if (!Number.isFinite(value)) return 0;
    return Math.min(GAIN_LIMIT, Math.max(-GAIN_LIMIT, Math.round(value * 10) / 10));
  }

  function dbToGain(db) {
    return Math.pow(10, db / 20);
  }

  function filterType(index) {
    if (index === 0) return 'lowshelf';
    if (index === BANDS.length - 1) return 'highshelf';
    return 'peaking';
  }

  // RBJ cookbook coefficients, the same filters the Web Audio nodes use, so the
  // curve we draw is the curve we hear.
  function biquadCoefficients(type, f0, gainDb, q, sampleRate) {
    const a = Math.pow(10, gainDb / 40);
    const w0 = (2 * Math.PI * f0) / sampleRate;
    const cos = Math.cos(w0);
    const sin = Math.sin(w0);
    if (type === 'peaking') {
      const alpha = sin / (2 * q);
      return { b: [1 + alpha * a, -2 * cos, 1 - alpha * a], a: [1 + alpha / a, -2 * cos, 1 - alpha / a] };
    }
    // Shelves with slope S = 1, as Web Audio defines them.
    const alpha = (sin / 2) * Math.SQRT2;
    const root2 = 2 * Math.sqrt(a) * alpha;
    if (type === 'lowshelf') {
      return {
        b: [a * (a + 1 - (a - 1) * cos + root2), 2 * a * (a - 1 - (a + 1) * cos), a * (a + 1 - (a - 1) * cos - root2)],
        a: [a + 1 + (a - 1) * cos + root2, -2 * (a - 1 + (a + 1) * cos), a + 1 + (a - 1) * cos - root2],
      };
    }
    return {
      b: [a * (a + 1 + (a - 1) * cos + root2), -2 * a * (a - 1 + (a + 1) * cos), a * (a + 1 + (a - 1) * cos - root2)],
      a: [a + 1 - (a - 1) * cos + root2, 2 * (a - 1 - (a + 1) * cos), a + 1 - (a - 1) * cos - root2],
    };
  }

  function magnitudeDb({ b, a }, frequency, sampleRate) {
    const w = (2 * Math.PI * frequency) / sampleRate;
    const re = (c) => c[0] + c[1] * Math.cos(-w) + c[2] * Math.cos(-2 * w);
    const im = (c) => c[1] * Math.sin(-w) + c[2] * Math.sin(-2 * w);
    const num = Math.hypot(re(b), im(b));
    const den = Math.hypot(re(a), im(a));
    return 20 * Math.log10(num / den);
  }

  // The whole chain's response at one frequency, preamp included.
  function responseDb(settings, frequency, sampleRate = 48000) {
    if (!settings.enabled) return 0;
    let total = settings.preamp;
    BANDS.forEach((f0, i) => {
      if (settings.gains[i]) total += magnitudeDb(biquadCoefficients(filterType(i), f0, settings.gains[i], BAND_Q, sampleRate), frequency, sampleRate);
    });
    return total;
  }

  // A preamp that keeps the loudest boost from clipping a full-scale signal.
  function headroomPreamp(gains) {
    const peak = Math.max(0, ...gains);
    return clampGain(-peak);
  }

  function defaultSettings() {
    return { enabled: true, preamp: 0, gains: PRESETS.Flat.slice(), preset: 'Flat' };
  }

  function normalizeSettings(value) {
    const settings = defaultSettings();
    if (!value || typeof value !== 'object') return settings;
    settings.enabled = value.enabled !== false;
    settings.preamp = clampGain(value.preamp);
    if (Array.isArray(value.gains) && value.gains.length === BANDS.length) settings.gains = value.gains.map(clampGain);
    settings.preset = typeof value.preset === 'string' && PRESETS[value.preset] ? value.preset : 'Custom';
    if (settings.preset !== 'Custom' && PRESETS[settings.preset].some((g, i) => g !== settings.gains[i])) settings.preset = 'Custom';
    return settings;
  }

  function withPreset(settings, name) {
    if (!PRESETS[name]) return settings;
    const gains = PRESETS[name].slice();
    return { ...settings, gains, preset: name, preamp: headroomPreamp(gains) };
  }

  function withBand(settings, index, db) {
    if (index < 0 || index >= BANDS.length) return settings;
    const gains = settings.gains.slice();
    gains[index] = clampGain(db);
    return { ...settings, gains, preset: 'Custom' };
  }

  function bandLabel(frequency) {
    return frequency >= 1000 ? `${frequency / 1000}k` : String(frequency);
  }

  class Equalizer {
    constructor(storage) {
      this.storage = storage;
      let stored = null;
      try {
        stored = JSON.parse(storage.getItem(STORAGE_KEY));
      } catch {
        stored = null;
      }
      this.settings = normalizeSettings(stored);
      this.context = null;
      this.listeners = [];
    }

    attach(context) {
      this.context = context;
      this.input = context.createGain();
      this.filters = BANDS.map((frequency, i) => {
        const filter = context.createBiquadFilter();
        filter.type = filterType(i);
        filter.frequency.value = frequency;
        filter.Q.value = BAND_Q;
        return filter;
      });
      this.output = context.createGain();
      for (let i = 0; i + 1 < this.filters.length; i += 1) this.filters[i].connect(this.filters[i + 1]);
      this.filters[this.filters.length - 1].connect(this.output);
      this.chained = null;
      this.apply();
    }

    // A flat or switched-off equalizer is left out of the signal path: ten
    // filters doing nothing still cost the audio thread. Filters at 0 dB pass
    // their input unchanged from any state, so joining the chain when a band
    // moves off zero (its gain then glides there) is seamless.
    route() {
      const { enabled, preamp, gains } = this.settings;
      const chained = enabled && (preamp !== 0 || gains.some((gain) => gain !== 0));
      if (chained === this.chained) return;
      this.chained = chained;
      this.input.disconnect();
      this.input.connect(chained ? this.filters[0] : this.output);
    }

    apply() {
      if (!this.context) return;
      this.route();
      const { enabled, preamp, gains } = this.settings;
      const now = this.context.currentTime;
      this.input.gain.setTargetAtTime(enabled ? dbToGain(preamp) : 1, now, 0.015);
      this.filters.forEach((filter, i) => filter.gain.setTargetAtTime(enabled ? gains[i] : 0, now, 0.015));
    }

    update(settings) {
      this.settings = normalizeSettings(settings);
      try {
        this.storage.setItem(STORAGE_KEY, JSON.stringify(this.settings));
      } catch {
        // Not remembered; the sound still changes.
      }
      this.apply();
      this.listeners.forEach((listener) => listener(this.settings));
    }

    onChange(listener) {
      this.listeners.push(listener);
    }

    setBand(index, db) {
      this.update(withBand(this.settings, index, db));
    }

    setPreamp(db) {
      this.update({ ...this.settings, preamp: clampGain(db) });
    }

    setEnabled(enabled) {
      this.update({ ...this.settings, enabled: Boolean(enabled) });
    }

    usePreset(name) {
      this.update(withPreset(this.settings, name));
    }
  }

  return {
    BANDS, GAIN_LIMIT, BAND_Q, PRESETS, clampGain, dbToGain, filterType, biquadCoefficients, magnitudeDb,
    responseDb, headroomPreamp, defaultSettings, normalizeSettings, withPreset, withBand, bandLabel, Equalizer,
  };
}));
