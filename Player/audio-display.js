// The spectrum and level display. It reads the analyser while local audio
// plays; otherwise (paused and scrubbing, or a receiver playing elsewhere) it
// asks the player for "spectrum=" sample windows of the track and analyses
// those itself. While the program's system-audio visualizer runs, its levels
// (whatever the computer plays) take the place of both. It draws only while
// something changes.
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

  // Which bins each bar covers, made once per layout and analyser.
  const binRangeCache = new Map();
  function binRanges(count, binWidth, binCount) {
    const key = `${count}|${binWidth}|${binCount}`;
    let ranges = binRangeCache.get(key);
    if (!ranges) {
      const edges = bandEdges(count);
      ranges = new Int32Array(count * 2);
      for (let i = 0; i < count; i += 1) {
        ranges[2 * i] = Math.max(1, Math.floor(edges[i] / binWidth));
        ranges[2 * i + 1] = Math.min(binCount - 1, Math.max(ranges[2 * i], Math.floor(edges[i + 1] / binWidth)));
      }
      if (binRangeCache.size > 16) binRangeCache.clear();
      binRangeCache.set(key, ranges);
    }
    return ranges;
  }

  // Log-spaced bars from analyser bytes (0..255 per bin); each bar is the
  // loudest bin it covers, or the nearest bin when it covers none. Written
  // into `out` when given, so a frame allocates nothing.
  function barsFromBins(bins, count, sampleRate, fftSize, out = new Array(count).fill(0)) {
    const ranges = binRanges(count, sampleRate / fftSize, bins.length);
    for (let i = 0; i < count; i += 1) {
      let peak = 0;
      for (let b = ranges[2 * i]; b <= ranges[2 * i + 1]; b += 1) if (bins[b] > peak) peak = bins[b];
      out[i] = peak / 255;
    }
    return out;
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

  // The same, in place: the frame loop allocates nothing. Answers whether
  // anything is still above zero (the display has not come to rest).
  function decayInto(values, next, fall) {
    let moving = false;
    for (let i = 0; i < values.length; i += 1) {
      values[i] = Math.max(next[i], values[i] - fall);
      if (values[i] > 0) moving = true;
    }
    return moving;
  }

  // Each frame of a visible window costs the whole window's composition (in
  // software on machines without a GPU): the display moves at this rate, which
  // still reads as motion (bars rise at once and fall steadily, as a meter's
  // ballistics would), and the falls are scaled to it. Measured while playing:
  // 20 frames a second cost about a quarter more than 15, and 10 saved little
  // beyond 15 while looking stepped.
  const FRAMES_PER_SECOND = 15;
  const FRAME_MS = 1000 / FRAMES_PER_SECOND;
  // A display frame this much early still counts as on time.
  const FRAME_SLACK_MS = 4;
  const now = () => (root.performance ? root.performance.now() : Date.now());
  const FALL_SCALE = 60 / FRAMES_PER_SECOND;
  const PEAK_FALL = 0.012 * FALL_SCALE;
  const BAR_FALL = 0.06 * FALL_SCALE;
  const LEVEL_FALL = 0.03 * FALL_SCALE;
  // The level meter's width at the canvas's right edge, in CSS pixels.
  const METER_WIDTH = 4;
  const METER_GAP = 5;

  // Draws the spectrum and the level meter into one canvas, only while there
  // is something to show: audio playing in a visible window, a scrubbed
  // moment, or bars still falling back to rest. At rest, hidden or paused no
  // animation frame is asked for, so an idle window costs nothing.
  class AudioDisplay {
    constructor({ canvas, engine, storage }) {
      this.canvas = canvas;
      this.engine = engine;
      this.storage = storage;
      this.style = 'bars';
      this.count = 0;
      this.bars = new Float32Array(0);
      this.peaks = new Float32Array(0);
      this.next = new Float32Array(0);
      this.level = 0;
      this.window = null;
      this.windowLoading = null;
      this.scrubTime = null;
      // 'off', 'starting' or 'on', with the newest bars while on.
      this.systemAudio = 'off';
      this.systemBars = null;
      this.frameId = 0;
      this.frameTimer = 0;
      this.lastFrame = -Infinity;
      this.size = null;
      this.colours = null;
      this.bins = null;
      this.wave = null;
      this.frame = this.frame.bind(this);
      this.wake = this.wake.bind(this);
      const doc = root.document;
      if (engine && engine.addEventListener) {
        for (const type of ['state', 'track', 'graph']) engine.addEventListener(type, this.wake);
      }
      if (doc) doc.addEventListener('visibilitychange', this.wake);
      root.addEventListener('resize', () => { this.size = null; this.wake(); });
      // A skin change recolours the display.
      if (root.MutationObserver && doc) {
        new root.MutationObserver(() => { this.colours = null; this.drawn = null; this.wake(); })
          .observe(doc.documentElement, { attributes: true, attributeFilter: ['data-skin', 'class'] });
      }
      this.wake();
    }

    setStyle(style) {
      this.style = style;
      this.drawn = null;
      this.wake();
    }

    // While the user drags the seek bar of a paused track, show that moment.
    showTime(seconds) {
      this.scrubTime = seconds;
      this.wake();
    }

    // The entry point of window.quillmereSystemAudio(levels, starting): levels
    // while the visualizer runs, null with starting true while it starts, null
    // with starting false once it stopped (the display's own analysis returns).
    showSystemAudio(levels, starting) {
      this.systemBars = systemAudioBars(levels);
      this.systemAudio = this.systemBars ? 'on' : starting ? 'starting' : 'off';
      const holder = this.canvas.parentElement;
      if (holder) holder.dataset.systemAudio = this.systemAudio;
      this.wake();
      return this.systemAudio;
    }

    // Asks for a frame unless one is already coming. Switched off, the
    // display is drawn empty once and then never again.
    wake() {
      if (this.frameId || this.frameTimer || (root.document && root.document.hidden)) return;
      if (this.style === 'off' && this.drawn === 'off') return;
      // Every animation frame asked for makes WebKit run a rendering update,
      // drawn or not: until our next frame is due, a timer waits instead.
      const wait = this.lastFrame + FRAME_MS - FRAME_SLACK_MS - now();
      if (wait > 0) {
        this.frameTimer = root.setTimeout(() => {
          this.frameTimer = 0;
          this.wake();
        }, wait);
        return;
      }
      this.frameId = root.requestAnimationFrame(this.frame);
    }

    measure() {
      if (this.size) return this.size;
      const ratio = root.devicePixelRatio || 1;
      const cssWidth = this.canvas.clientWidth || 200;
      const width = Math.max(1, Math.round(cssWidth * ratio));
      const height = Math.max(1, Math.round(this.canvas.clientHeight * ratio));
      if (this.canvas.width !== width || this.canvas.height !== height) {
        this.canvas.width = width;
        this.canvas.height = height;
      }
      const meter = Math.round(METER_WIDTH * ratio);
      const spectrumWidth = Math.max(1, width - meter - Math.round(METER_GAP * ratio));
      const count = Math.max(12, Math.min(40, Math.floor(spectrumWidth / ratio / 7)));
      this.size = { ratio, width, height, meter, spectrumWidth, count };
      this.drawn = null;
      return this.size;
    }

    resize(count) {
      if (this.count === count) return;
      this.count = count;
      this.bars = new Float32Array(count);
      this.peaks = new Float32Array(count);
      this.next = new Float32Array(count);
      // Pixel heights of the bars, peaks and meter: what a frame shows.
      this.pixels = new Int32Array(2 * count + 1);
      this.shownPixels = new Int32Array(2 * count + 1).fill(-1);
    }

    liveBars() {
      const analyser = this.engine.analyser;
      if (!analyser || !this.engine.playing) return false;
      if (!this.bins || this.bins.length !== analyser.frequencyBinCount) this.bins = new Uint8Array(analyser.frequencyBinCount);
      if (!this.wave || this.wave.length !== analyser.fftSize) this.wave = new Float32Array(analyser.fftSize);
      analyser.getByteFrequencyData(this.bins);
      analyser.getFloatTimeDomainData(this.wave);
      this.level = rmsLevel(this.wave);
      barsFromBins(this.bins, this.count, this.engine.context.sampleRate, analyser.fftSize, this.next);
      return true;
    }

    windowBars() {
      const track = this.engine.track;
      if (!track || !root.QuillmereMedia.isLocalTrackURL(track.url)) return false;
      const time = this.scrubTime ?? this.engine.position;
      if (this.window && this.window.url !== track.url) this.window = null;
      const slice = sliceForTime(this.window, time);
      if (!slice) {
        this.loadWindow(track.url, time);
        return false;
      }
      this.level = rmsLevel(slice);
      this.next.set(barsFromSamples(slice, this.count, this.window.sampleRate));
      return true;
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
          root.setTimeout(() => {
            this.windowLoading = null;
            this.wake();
          }, 250);
        });
    }

    frame(now) {
      this.frameId = 0;
      if (root.document && root.document.hidden) return;
      // Display frames between our own frames pass without any work.
      if (now - this.lastFrame < FRAME_MS - FRAME_SLACK_MS) {
        this.wake();
        return;
      }
      this.lastFrame = now;
      const system = this.systemBars;
      const { count } = this.measure();
      this.resize(system ? system.length : count);
      const playing = this.engine.playing && this.style !== 'off';
      if (this.style === 'off') {
        this.next.fill(0);
        this.bars.fill(0);
        this.peaks.fill(0);
        this.level = 0;
        this.draw();
        return;
      }
      let live = false;
      if (system) {
        this.next.set(system);
        this.level = 0;
        for (const value of system) this.level = Math.max(this.level, value);
        live = true;
      }
      if (!live) live = this.liveBars();
      if (!live && (this.scrubTime !== null || (playing && !this.engine.analyser))) live = this.windowBars();
      if (!live) {
        this.next.fill(0);
        this.level = Math.max(0, this.level - LEVEL_FALL);
      }
      const moving = decayInto(this.bars, this.next, BAR_FALL);
      const falling = decayInto(this.peaks, this.bars, PEAK_FALL);
      this.draw();
      // Playing (or scrubbing) keeps the loop going; otherwise it runs only
      // until the bars, peaks and meter have fallen to rest.
      if (playing || this.scrubTime !== null || moving || falling || this.level > 0) this.wake();
    }

    // The skin's colours, read once per skin rather than once per frame.
    readColours() {
      if (this.colours) return this.colours;
      const styles = root.getComputedStyle(this.canvas);
      this.colours = {
        ink: styles.getPropertyValue('--display-ink').trim() || '#ffb347',
        dim: styles.getPropertyValue('--display-dim').trim() || 'rgba(255,179,71,0.15)',
      };
      return this.colours;
    }

    // Draws the bars, the peaks and the meter; a frame that would look the
    // same as the last one is not drawn.
    draw() {
      const { ratio, height, meter, spectrumWidth, width } = this.measure();
      if (!this.changed(height)) return;
      const ctx = this.canvas.getContext('2d');
      const { ink, dim } = this.readColours();
      ctx.clearRect(0, 0, width, height);
      const count = this.count;
      const gap = Math.max(1, Math.round(ratio));
      const barWidth = Math.max(1, Math.floor((spectrumWidth - gap * (count - 1)) / count));
      const used = barWidth * count + gap * (count - 1);
      const left = Math.floor((spectrumWidth - used) / 2);
      if (this.style === 'line') {
        ctx.strokeStyle = ink;
        ctx.lineWidth = 1.5 * ratio;
        ctx.beginPath();
        for (let i = 0; i < count; i += 1) {
          const x = left + i * (barWidth + gap) + barWidth / 2;
          const y = height - 1 - this.bars[i] * (height - 2);
          if (i) ctx.lineTo(x, y);
          else ctx.moveTo(x, y);
        }
        ctx.stroke();
      } else {
        const cell = Math.max(2, Math.round(3 * ratio));
        ctx.fillStyle = dim;
        for (let i = 0; i < count; i += 1) ctx.fillRect(left + i * (barWidth + gap), 0, barWidth, height);
        ctx.fillStyle = ink;
        for (let i = 0; i < count; i += 1) {
          const x = left + i * (barWidth + gap);
          let h = Math.round(this.bars[i] * height);
          if (this.style === 'blocks') h -= h % cell;
          if (h > 0) ctx.fillRect(x, height - h, barWidth, h);
          const peak = Math.round(this.peaks[i] * height);
          if (peak > 1) ctx.fillRect(x, height - peak, barWidth, gap);
        }
        if (this.style === 'blocks') {
          ctx.fillStyle = dim;
          for (let i = 0; i < count; i += 1) {
            const x = left + i * (barWidth + gap);
            const h = Math.round(this.bars[i] * height);
            for (let y = height - cell; y > height - h; y -= cell) ctx.fillRect(x, y, barWidth, gap);
          }
        }
      }
      const meterLeft = width - meter;
      ctx.fillStyle = dim;
      ctx.fillRect(meterLeft, 0, meter, height);
      const lit = Math.round(this.level * height);
      if (lit > 0) {
        ctx.fillStyle = ink;
        ctx.fillRect(meterLeft, height - lit, meter, lit);
      }
    }

    // Whether this frame differs, to the pixel, from the one on screen.
    changed(height) {
      const pixels = this.pixels;
      for (let i = 0; i < this.count; i += 1) {
        pixels[2 * i] = Math.round(this.bars[i] * height);
        pixels[2 * i + 1] = Math.round(this.peaks[i] * height);
      }
      pixels[2 * this.count] = Math.round(this.level * height);
      let differs = this.drawn !== this.style;
      for (let i = 0; !differs && i < pixels.length; i += 1) differs = pixels[i] !== this.shownPixels[i];
      if (differs) {
        this.shownPixels.set(pixels);
        this.drawn = this.style;
      }
      return differs;
    }
  }

  return { FRAMES_PER_SECOND, bandEdges, barsFromBins, amplitudeSpectrum, levelToUnit, barsFromSamples, rmsLevel, sliceForTime, decay, decayInto, systemAudioBars, WINDOW_SECONDS, AudioDisplay };
}));
