// The spectrum and level display. It reads the analyser while local audio
// plays; otherwise (paused and scrubbing, or a receiver playing elsewhere) it
// asks the player for "spectrum=" sample windows of the track and analyses
// those itself. While the program's system-audio visualizer runs, its levels
// (whatever the computer plays) take the place of both.
(function (root, factory) {
  const api = factory(root);
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.QuillmereAudioDisplay = api;
}(typeof globalThis !== 'undefined' ? globalThis : this, function (root) {
  'use strict';

  const MIN_FREQUENCY = 40;
  const MAX_FREQUENCY = 16000;
  const FLOOR_DB = -72;
  // A window covers two seconds; we analyse 4096 samples at the wanted time.
  const WINDOW_SECONDS = 2;
  const ANALYSIS_SIZE = 4096;

  function bandEdges(count, low = MIN_FREQUENCY, high = MAX_FREQUENCY) {
    const edges = [];
    const ratio = Math.log(high / low);
    for (let i = 0; i <= count; i += 1) edges.push(low * Math.exp((ratio * i) / count));
    return edges;
  }

  // Log-spaced bars from analyser bytes (0..255 per bin); each bar is the
  // loudest bin it covers, or the nearest bin when it covers none.
  function barsFromBins(bins, count, sampleRate, fftSize) {
    const edges = bandEdges(count);
    const binWidth = sampleRate / fftSize;
    const bars = new Array(count).fill(0);
    for (let i = 0; i < count; i += 1) {
      const from = Math.max(1, Math.floor(edges[i] / binWidth));
      const to = Math.min(bins.length - 1, Math.max(from, Math.floor(edges[i + 1] / binWidth)));
      let peak = 0;
      for (let b = from; b <= to; b += 1) peak = Math.max(peak, bins[b]);
      bars[i] = peak / 255;
    }
    return bars;
  }

  // Amplitude spectrum of a Hann-windowed block (radix-2, in place); a
  // full-scale sine gives 1 in its bin. The block is cut to a power of two.
  function amplitudeSpectrum(samples) {
    let n = 1;
    while (n * 2 <= samples.length) n *= 2;
    const re = new Float64Array(n);
    const im = new Float64Array(n);
    for (let i = 0; i < n; i += 1) re[i] = samples[i] * (0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (n - 1)));
    for (let i = 1, j = 0; i < n; i += 1) {
      let bit = n >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      if (i < j) {
        [re[i], re[j]] = [re[j], re[i]];
        [im[i], im[j]] = [im[j], im[i]];
      }
    }
    for (let size = 2; size <= n; size *= 2) {
      const step = (-2 * Math.PI) / size;
      for (let start = 0; start < n; start += size) {
        for (let k = 0; k < size / 2; k += 1) {
          const cos = Math.cos(step * k);
          const sin = Math.sin(step * k);
          const a = start + k;
          const b = a + size / 2;
          const tr = re[b] * cos - im[b] * sin;
          const ti = re[b] * sin + im[b] * cos;
          re[b] = re[a] - tr;
          im[b] = im[a] - ti;
          re[a] += tr;
          im[a] += ti;
        }
      }
    }
    const out = new Float32Array(n / 2);
    for (let i = 0; i < n / 2; i += 1) out[i] = Math.hypot(re[i], im[i]) / (n / 4);
    return out;
  }

  function levelToUnit(amplitude) {
    if (!(amplitude > 0)) return 0;
    const db = 20 * Math.log10(amplitude);
    return Math.min(1, Math.max(0, (db - FLOOR_DB) / -FLOOR_DB));
  }

  function barsFromSamples(samples, count, sampleRate) {
    const spectrum = amplitudeSpectrum(samples);
    const binWidth = sampleRate / (spectrum.length * 2);
    const edges = bandEdges(count);
    const bars = [];
    for (let i = 0; i < count; i += 1) {
      const from = Math.max(1, Math.floor(edges[i] / binWidth));
      const to = Math.min(spectrum.length - 1, Math.max(from, Math.floor(edges[i + 1] / binWidth)));
      let peak = 0;
      for (let b = from; b <= to; b += 1) peak = Math.max(peak, spectrum[b]);
      bars.push(levelToUnit(peak));
    }
    return bars;
  }

  function rmsLevel(samples) {
    if (!samples.length) return 0;
    let sum = 0;
    for (let i = 0; i < samples.length; i += 1) sum += samples[i] * samples[i];
    return levelToUnit(Math.sqrt(sum / samples.length) * Math.SQRT2);
  }

  // Which part of a fetched window answers a wanted time, or null when the
  // window does not cover it.
  function sliceForTime(window, time, size = ANALYSIS_SIZE) {
    if (!window) return null;
    const offset = Math.floor((time - window.start) * window.sampleRate);
    if (offset < 0 || offset >= window.samples.length) return null;
    const begin = Math.max(0, Math.min(offset, window.samples.length - size));
    return window.samples.subarray(begin, Math.min(window.samples.length, begin + size));
  }

  const SYSTEM_AUDIO_BANDS = 24;
  const SYSTEM_AUDIO_TOP_LEVEL = 6;

  // The visualizer's 24 band levels (0..6, lowest band first) as bars from 0
  // to 1, or null for anything else.
  function systemAudioBars(levels) {
    if (!Array.isArray(levels) || levels.length !== SYSTEM_AUDIO_BANDS) return null;
    if (!levels.every((level) => Number.isFinite(level))) return null;
    return levels.map((level) => Math.min(1, Math.max(0, level / SYSTEM_AUDIO_TOP_LEVEL)));
  }

  // Bars fall slowly and rise at once, which reads as motion, not flicker.
  function decay(previous, next, fall = 0.06) {
    return next.map((value, i) => Math.max(value, (previous[i] || 0) - fall));
  }

  class AudioDisplay {
    constructor({ canvas, meter, engine, storage }) {
      this.canvas = canvas;
      this.meter = meter;
      this.engine = engine;
      this.storage = storage;
      this.style = 'bars';
      this.bars = [];
      this.peaks = [];
      this.level = 0;
      this.window = null;
      this.windowLoading = null;
      this.scrubTime = null;
      // 'off', 'starting' or 'on', with the newest bars while on.
      this.systemAudio = 'off';
      this.systemBars = null;
      this.frame = this.frame.bind(this);
      root.requestAnimationFrame(this.frame);
    }

    setStyle(style) {
      this.style = style;
    }

    // While the user drags the seek bar of a paused track, show that moment.
    showTime(seconds) {
      this.scrubTime = seconds;
    }

    // The entry point of window.quillmereSystemAudio(levels, starting): levels
    // while the visualizer runs, null with starting true while it starts, null
    // with starting false once it stopped (the display's own analysis returns).
    showSystemAudio(levels, starting) {
      this.systemBars = systemAudioBars(levels);
      this.systemAudio = this.systemBars ? 'on' : starting ? 'starting' : 'off';
      const holder = this.canvas.parentElement;
      if (holder) holder.dataset.systemAudio = this.systemAudio;
      return this.systemAudio;
    }

    barCount() {
      const width = this.canvas.clientWidth || 200;
      return Math.max(12, Math.min(40, Math.floor(width / 7)));
    }

    liveBars(count) {
      const analyser = this.engine.analyser;
      if (!analyser || !this.engine.playing) return null;
      const bins = new Uint8Array(analyser.frequencyBinCount);
      analyser.getByteFrequencyData(bins);
      const wave = new Float32Array(analyser.fftSize);
      analyser.getFloatTimeDomainData(wave);
      this.level = rmsLevel(wave);
      return barsFromBins(bins, count, this.engine.context.sampleRate, analyser.fftSize);
    }

    windowBars(count) {
      const track = this.engine.track;
      if (!track || !root.QuillmereMedia.isLocalTrackURL(track.url)) return null;
      const time = this.scrubTime ?? this.engine.position;
      if (this.window && this.window.url !== track.url) this.window = null;
      const slice = sliceForTime(this.window, time);
      if (!slice) {
        this.loadWindow(track.url, time);
        return null;
      }
      this.level = rmsLevel(slice);
      return barsFromSamples(slice, count, this.window.sampleRate);
    }

    loadWindow(url, time) {
      if (this.windowLoading) return;
      const start = Math.max(0, Math.floor(time * 10) / 10);
      this.windowLoading = root.fetch(`${url}?spectrum=${start}`)
        .then(async (response) => {
          if (!response.ok) return;
          const sampleRate = Number(response.headers.get('X-Sample-Rate'));
          const first = Number(response.headers.get('X-Spectrum-Start'));
          const bytes = await response.arrayBuffer();
          if (!(sampleRate > 0) || !Number.isFinite(first)) return;
          this.window = { url, sampleRate, start: first, samples: new Float32Array(bytes.slice(0, bytes.byteLength - (bytes.byteLength % 4))) };
        })
        .catch(() => {})
        .finally(() => {
          // A failed window is not asked for again at once.
          root.setTimeout(() => { this.windowLoading = null; }, 250);
        });
    }

    frame() {
      root.requestAnimationFrame(this.frame);
      if (root.document.hidden) return;
      const system = this.systemBars;
      const count = system ? system.length : this.barCount();
      const playingWithoutAnalyser = this.engine.playing && !this.engine.analyser;
      let next = system;
      if (system) this.level = Math.max(...system);
      if (!next) next = this.liveBars(count);
      if (!next && (this.scrubTime !== null || playingWithoutAnalyser)) next = this.windowBars(count);
      if (!next) {
        next = new Array(count).fill(0);
        this.level = Math.max(0, this.level - 0.03);
      }
      this.bars = decay(this.bars.length === count ? this.bars : [], next);
      this.peaks = this.bars.map((value, i) => Math.max(value, ((this.peaks.length === count && this.peaks[i]) || 0) - 0.012));
      this.draw();
    }

    draw() {
      const canvas = this.canvas;
      const ratio = root.devicePixelRatio || 1;
      const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
      const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
      if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
      }
      const ctx = canvas.getContext('2d');
      const styles = root.getComputedStyle(canvas);
      const colour = styles.getPropertyValue('--display-ink').trim() || '#ffb347';
      const dim = styles.getPropertyValue('--display-dim').trim() || 'rgba(255,179,71,0.15)';
      ctx.clearRect(0, 0, width, height);
      const count = this.bars.length;
      const gap = Math.max(1, Math.round(ratio));
      const barWidth = Math.max(1, Math.floor((width - gap * (count - 1)) / count));
      const used = barWidth * count + gap * (count - 1);
      const left = Math.floor((width - used) / 2);
      if (this.style === 'line') {
        ctx.strokeStyle = colour;
        ctx.lineWidth = 1.5 * ratio;
        ctx.beginPath();
        this.bars.forEach((value, i) => {
          const x = left + i * (barWidth + gap) + barWidth / 2;
          const y = height - 1 - value * (height - 2);
          if (i) ctx.lineTo(x, y);
          else ctx.moveTo(x, y);
        });
        ctx.stroke();
      } else {
        const cell = Math.max(2, Math.round(3 * ratio));
        for (let i = 0; i < count; i += 1) {
          const x = left + i * (barWidth + gap);
          ctx.fillStyle = dim;
          ctx.fillRect(x, 0, barWidth, height);
          ctx.fillStyle = colour;
          let h = Math.round(this.bars[i] * height);
          if (this.style === 'blocks') h -= h % cell;
          ctx.fillRect(x, height - h, barWidth, h);
          if (this.style === 'blocks') {
            ctx.fillStyle = dim;
            for (let y = height - cell; y > height - h; y -= cell) ctx.fillRect(x, y, barWidth, gap);
          }
          const peak = Math.round(this.peaks[i] * height);
          if (peak > 1) {
            ctx.fillStyle = colour;
            ctx.fillRect(x, height - peak, barWidth, gap);
          }
        }
      }
      if (this.meter) this.meter.style.setProperty('--level', this.level.toFixed(3));
    }
  }

  return { bandEdges, barsFromBins, amplitudeSpectrum, levelToUnit, barsFromSamples, rmsLevel, sliceForTime, decay, systemAudioBars, WINDOW_SECONDS, AudioDisplay };
}));
