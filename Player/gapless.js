// Gapless playback of local tracks: the player serves each track's decoded
// samples ("gapless-pcm": raw little-endian float32, interleaved, with the rate
// and channel count in headers); we schedule one buffer to start on the exact
// context frame where the previous one ends.
(function (root, factory) {
  const api = factory(root);
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.QuillmereGapless = api;
}(typeof globalThis !== 'undefined' ? globalThis : this, function (root) {
  'use strict';

  // Scheduling a little ahead keeps the first frame from being cut off while
  // the audio thread picks the source up.
  const START_LEAD_SECONDS = 0.06;

  function parsePcmFormat(getHeader, byteLength) {
    const sampleRate = Number(getHeader('X-Sample-Rate'));
    const channels = Number(getHeader('X-Audio-Channels'));
    if (!Number.isFinite(sampleRate) || sampleRate < 8000 || sampleRate > 192000) {
      throw new Error('The sample stream has no usable sample rate.');
    }
    if (!Number.isInteger(channels) || channels < 1 || channels > 8) {
      throw new Error('The sample stream has no usable channel count.');
    }
    const frameBytes = 4 * channels;
    if (!Number.isInteger(byteLength) || byteLength < frameBytes || byteLength % frameBytes !== 0) {
      throw new Error('The sample stream ended early.');
    }
    return { sampleRate, channels, frames: byteLength / frameBytes };
  }

  // Little-endian on the wire; DataView keeps that true on any host.
  function deinterleave(bytes, channels, frames) {
    const view = new DataView(bytes.buffer || bytes, bytes.byteOffset || 0, frames * channels * 4);
    const out = Array.from({ length: channels }, () => new Float32Array(frames));
    let offset = 0;
    for (let frame = 0; frame < frames; frame += 1) {
      for (let channel = 0; channel < channels; channel += 1) {
        out[channel][frame] = view.getFloat32(offset, true);
        offset += 4;
      }
    }
    return out;
  }

  // A track of `frames` at `trackRate`, started `offsetFrames` in, lasts this
  // many frames of the context clock. Rounding happens once per track, so
  // equal rates give exact, drift-free boundaries.
  function contextFrames(frames, offsetFrames, trackRate, contextRate) {
    const remaining = Math.max(0, frames - offsetFrames);
    if (trackRate === contextRate) return remaining;
    return Math.round((remaining * contextRate) / trackRate);
  }

  function firstStartFrame(currentTime, contextRate, lead = START_LEAD_SECONDS) {
    return Math.ceil((currentTime + lead) * contextRate);
  }

  // Gaps between consecutive scheduled entries in context frames; zero means
  // the second track's first sample follows the first track's last one.
  function gapsBetween(entries) {
    const gaps = [];
    for (let i = 1; i < entries.length; i += 1) {
      const previous = entries[i - 1];
      gaps.push(entries[i].startFrame - (previous.startFrame + previous.playedFrames));
    }
    return gaps;
  }

  function pcmURL(url) {
    return `${url}?gapless-pcm`;
  }

  class GaplessPlayer extends (root.EventTarget || Object) {
    constructor(context, destination, fetchImpl) {
      super();
      this.context = context;
      this.destination = destination;
      this.fetch = fetchImpl || ((...args) => root.fetch(...args));
      this.current = null;
      this.next = null;
      this.cache = new Map();
      this.paused = false;
      // Every scheduled start, for tests and the bench to read back.
      this.log = [];
    }

    get playing() {
      return Boolean(this.current) && !this.paused && this.context.state === 'running';
    }

    async decode(track) {
      if (this.cache.has(track.url)) return this.cache.get(track.url);
      const loading = (async () => {
        const response = await this.fetch(pcmURL(track.url));
        if (!response.ok) throw new Error(`The sample stream answered ${response.status}.`);
        const bytes = new Uint8Array(await response.arrayBuffer());
        const format = parsePcmFormat((name) => response.headers.get(name), bytes.byteLength);
        const channels = deinterleave(bytes, format.channels, format.frames);
        const buffer = this.context.createBuffer(format.channels, format.frames, format.sampleRate);
        channels.forEach((data, index) => buffer.copyToChannel(data, index));
        return { track, buffer, ...format, duration: format.frames / format.sampleRate };
      })();
      this.cache.set(track.url, loading);
      // Only the playing track and the one after it stay decoded.
      loading.catch(() => this.cache.delete(track.url));
      return loading;
    }

    trimCache() {
      const keep = new Set([this.current && this.current.track.url, this.next && this.next.track.url]);
      for (const url of this.cache.keys()) if (!keep.has(url)) this.cache.delete(url);
    }

    schedule(decoded, startFrame, offsetFrames) {
      const source = this.context.createBufferSource();
      source.buffer = decoded.buffer;
      source.connect(this.destination);
      const contextRate = this.context.sampleRate;
      const entry = {
        ...decoded,
        source,
        startFrame,
        offsetFrames,
        playedFrames: contextFrames(decoded.frames, offsetFrames, decoded.sampleRate, contextRate),
      };
      source.start(startFrame / contextRate, offsetFrames / decoded.sampleRate);
      source.onended = () => this.onEnded(entry);
      this.log.push({
        url: decoded.track.url,
        startFrame,
        playedFrames: entry.playedFrames,
        offsetFrames,
        sampleRate: decoded.sampleRate,
        contextRate,
      });
      if (this.log.length > 64) this.log.shift();
      return entry;
    }

    async start(track, offsetSeconds = 0) {
      this.stop();
      const generation = (this.generation = (this.generation || 0) + 1);
      const decoded = await this.decode(track);
      if (generation !== this.generation) throw Object.assign(new Error('superseded'), { name: 'AbortError' });
      const offsetFrames = Math.min(decoded.frames - 1, Math.max(0, Math.round(offsetSeconds * decoded.sampleRate)));
      this.paused = false;
      this.current = this.schedule(decoded, firstStartFrame(this.context.currentTime, this.context.sampleRate), offsetFrames);
      this.trimCache();
    }

    async queueNext(track) {
      const generation = this.generation;
      if (this.next && this.next.track === track) return;
      this.clearNext();
      const decoded = await this.decode(track);
      if (generation !== this.generation || !this.current || this.next) return;
      const boundary = this.current.startFrame + this.current.playedFrames;
      // Too late to join seamlessly (decoding outlasted the track): the
      // track's end starts the next one through the normal path instead.
      if (boundary / this.context.sampleRate <= this.context.currentTime) return;
      this.next = this.schedule(decoded, boundary, 0);
      this.trimCache();
    }

    clearNext() {
      if (!this.next) return;
      const entry = this.next;
      this.next = null;
      entry.source.onended = null;
      try {
        entry.source.stop();
      } catch {
        // Never started.
      }
      entry.source.disconnect();
    }

    onEnded(entry) {
      if (entry !== this.current) return;
      entry.source.disconnect();
      if (this.next) {
        this.current = this.next;
        this.next = null;
        this.dispatch('advance', this.current.track);
      } else {
        this.current = null;
        this.dispatch('ended');
      }
    }

    dispatch(type, detail) {
      if (root.CustomEvent) this.dispatchEvent(new root.CustomEvent(type, { detail }));
    }

    position() {
      const entry = this.current;
      if (!entry) return 0;
      const rate = this.context.sampleRate;
      const elapsed = Math.max(0, this.context.currentTime * rate - entry.startFrame) / rate;
      return Math.min(entry.duration, entry.offsetFrames / entry.sampleRate + elapsed);
    }

    async seek(seconds) {
      if (!this.current) return;
      const decoded = this.current;
      this.clearNext();
      const old = this.current;
      old.source.onended = null;
      try {
        old.source.stop();
      } catch {
        // Already stopped.
      }
      old.source.disconnect();
      const offsetFrames = Math.min(decoded.frames - 1, Math.max(0, Math.round(seconds * decoded.sampleRate)));
      this.current = this.schedule(decoded, firstStartFrame(this.context.currentTime, this.context.sampleRate), offsetFrames);
    }

    // Suspending the context freezes the whole schedule, so the boundary to
    // the next track stays exact across a pause.
    pause() {
      this.paused = true;
      return this.context.suspend();
    }

    resume() {
      this.paused = false;
      return this.context.resume();
    }

    stop() {
      this.generation = (this.generation || 0) + 1;
      this.clearNext();
      if (this.current) {
        const entry = this.current;
        this.current = null;
        entry.source.onended = null;
        try {
          entry.source.stop();
        } catch {
          // Already stopped.
        }
        entry.source.disconnect();
      }
      this.paused = false;
    }
  }

  return { START_LEAD_SECONDS, parsePcmFormat, deinterleave, contextFrames, firstStartFrame, gapsBetween, pcmURL, GaplessPlayer };
}));
