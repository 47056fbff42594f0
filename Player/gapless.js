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

  // The stream is scheduled as it arrives, in chunks that tile the track
  // exactly: a small first chunk so playback starts at once, then larger ones.
  // Reading pauses while more than READ_AHEAD_SECONDS are scheduled, so a long
  // track never sits in memory whole.
  const FIRST_CHUNK_FRAMES = 4096;
  const CHUNK_FRAMES = 65536;
  const READ_AHEAD_SECONDS = 20;
  const POLL_MS = 250;

  function chunkPlan(frames, first = FIRST_CHUNK_FRAMES, size = CHUNK_FRAMES) {
    const plan = [];
    let left = Math.max(0, frames);
    let next = first;
    while (left > 0) {
      const take = Math.min(left, next);
      plan.push(take);
      left -= take;
      next = size;
    }
    return plan;
  }

  // Where a chunk starts on the context clock: the track's start plus the
  // frames before it, converted once, so equal rates stay exact integers.
  function chunkStartFrame(startFrame, framesBefore, trackRate, contextRate) {
    return startFrame + contextFrames(framesBefore, 0, trackRate, contextRate);
  }

  class ByteQueue {
    constructor() {
      this.bytes = new Uint8Array(1 << 20);
      this.start = 0;
      this.end = 0;
    }

    get length() {
      return this.end - this.start;
    }

    push(piece) {
      if (this.end + piece.length > this.bytes.length) {
        const length = this.length;
        if (length + piece.length <= this.bytes.length) {
          this.bytes.copyWithin(0, this.start, this.end);
        } else {
          const grown = new Uint8Array(Math.max(length + piece.length, this.bytes.length * 2));
          grown.set(this.bytes.subarray(this.start, this.end));
          this.bytes = grown;
        }
        this.start = 0;
        this.end = length;
      }
      this.bytes.set(piece, this.end);
      this.end += piece.length;
    }

    skip(count) {
      this.start += count;
    }

    view(count) {
      return new DataView(this.bytes.buffer, this.bytes.byteOffset + this.start, count);
    }
  }

  class GaplessPlayer extends (root.EventTarget || Object) {
    constructor(context, destination, fetchImpl) {
      super();
      this.context = context;
      this.destination = destination;
      this.fetch = fetchImpl || ((...args) => root.fetch(...args));
      this.current = null;
      this.next = null;
      this.paused = false;
      this.generation = 0;
      // Every scheduled start, for tests and the bench to read back.
      this.log = [];
    }

    get playing() {
      return Boolean(this.current) && !this.paused && this.context.state === 'running';
    }

    sleep(ms) {
      return new Promise((resolve) => root.setTimeout(resolve, ms));
    }

    // Opens the track's sample stream and learns its format and length.
    async open(track, offsetSeconds) {
      const controller = new root.AbortController();
      const response = await this.fetch(pcmURL(track.url), { signal: controller.signal });
      if (!response.ok || !response.body) {
        controller.abort();
        throw new Error(`The sample stream answered ${response.status}.`);
      }
      const length = Number(response.headers.get('Content-Length'));
      let format;
      try {
        format = parsePcmFormat((name) => response.headers.get(name), length);
      } catch (error) {
        controller.abort();
        throw error;
      }
      const offsetFrames = Math.min(format.frames - 1, Math.max(0, Math.round(offsetSeconds * format.sampleRate)));
      return {
        track,
        ...format,
        duration: format.frames / format.sampleRate,
        offsetFrames,
        playedFrames: contextFrames(format.frames, offsetFrames, format.sampleRate, this.context.sampleRate),
        startFrame: null,
        reader: response.body.getReader(),
        controller,
        sources: new Set(),
        scheduledTrackFrames: 0,
        done: false,
        finished: false,
      };
    }

    // Reads and schedules one entry's chunks until its stream ends. The start
    // frame is fixed when the first chunk is ready (the first track) or given
    // (a following track, at the previous one's end).
    async pump(entry, generation) {
      const queue = new ByteQueue();
      const frameBytes = 4 * entry.channels;
      let skip = entry.offsetFrames * frameBytes;
      const plan = chunkPlan(entry.frames - entry.offsetFrames);
      let index = 0;
      let ended = false;
      const contextRate = this.context.sampleRate;
      while (index < plan.length) {
        if (generation !== this.generation || entry.finished) return;
        const needed = plan[index] * frameBytes;
        if (queue.length - skip < needed && !ended) {
          if (entry.startFrame !== null) {
            const ahead = chunkStartFrame(entry.startFrame, entry.scheduledTrackFrames, entry.sampleRate, contextRate) / contextRate - this.context.currentTime;
            if (ahead > READ_AHEAD_SECONDS) {
              await this.sleep(POLL_MS);
              continue;
            }
          }
          const { value, done } = await entry.reader.read();
          if (generation !== this.generation || entry.finished) return;
          if (done) ended = true;
          else queue.push(value);
          if (skip && queue.length >= skip) {
            queue.skip(skip);
            skip = 0;
          }
          continue;
        }
        if (queue.length - skip < needed) throw new Error('The sample stream ended early.');
        const frames = plan[index];
        const buffer = this.context.createBuffer(entry.channels, frames, entry.sampleRate);
        const view = queue.view(needed);
        const channels = Array.from({ length: entry.channels }, (_, c) => buffer.getChannelData(c));
        let offset = 0;
        for (let frame = 0; frame < frames; frame += 1) {
          for (let c = 0; c < entry.channels; c += 1) {
            channels[c][frame] = view.getFloat32(offset, true);
            offset += 4;
          }
        }
        queue.skip(needed);
        if (entry.startFrame === null) this.fixStart(entry, firstStartFrame(this.context.currentTime, contextRate));
        const at = chunkStartFrame(entry.startFrame, entry.scheduledTrackFrames, entry.sampleRate, contextRate);
        const source = this.context.createBufferSource();
        source.buffer = buffer;
        source.connect(this.destination);
        const last = index === plan.length - 1;
        source.onended = () => {
          entry.sources.delete(source);
          source.disconnect();
          if (last) this.onEnded(entry);
        };
        entry.sources.add(source);
        source.start(at / contextRate);
        entry.scheduledTrackFrames += frames;
        index += 1;
      }
      entry.done = true;
      entry.controller.abort();
    }

    fixStart(entry, startFrame) {
      entry.startFrame = startFrame;
      this.log.push({
        url: entry.track.url,
        startFrame,
        playedFrames: entry.playedFrames,
        offsetFrames: entry.offsetFrames,
        sampleRate: entry.sampleRate,
        contextRate: this.context.sampleRate,
      });
      if (this.log.length > 64) this.log.shift();
    }

    async start(track, offsetSeconds = 0) {
      this.stop();
      const generation = this.generation;
      const entry = await this.open(track, offsetSeconds);
      if (generation !== this.generation) {
        entry.controller.abort();
        throw Object.assign(new Error('superseded'), { name: 'AbortError' });
      }
      this.paused = false;
      this.current = entry;
      const pumping = this.pump(entry, generation);
      pumping.catch(() => this.failCurrent(entry));
      // Playback has begun once the first chunk is on the clock.
      while (entry.startFrame === null && !entry.finished && generation === this.generation) await this.sleep(5);
    }

    failCurrent(entry) {
      if (entry !== this.current) return;
      this.dispatch('failed', entry.track);
    }

    // Opens the following track shortly before it is due and lines its first
    // sample up with the current track's end.
    async queueNext(track) {
      const generation = this.generation;
      if (this.next && this.next.track === track) return;
      this.clearNext();
      const current = this.current;
      if (!current) return;
      this.pendingNext = track;
      const contextRate = this.context.sampleRate;
      while (generation === this.generation && this.pendingNext === track && current === this.current) {
        if (current.startFrame !== null && current.done) {
          const boundary = current.startFrame + current.playedFrames;
          if (boundary / contextRate - this.context.currentTime < READ_AHEAD_SECONDS) break;
        }
        await this.sleep(POLL_MS);
      }
      if (generation !== this.generation || this.pendingNext !== track || current !== this.current) return;
      const entry = await this.open(track, 0);
      if (generation !== this.generation || this.pendingNext !== track || current !== this.current) {
        entry.controller.abort();
        return;
      }
      const boundary = current.startFrame + current.playedFrames;
      // Too late to join seamlessly: the track's end starts the next one
      // through the ordinary path instead.
      if (boundary / contextRate <= this.context.currentTime + 0.01) {
        entry.controller.abort();
        return;
      }
      this.fixStart(entry, boundary);
      this.next = entry;
      this.pump(entry, generation).catch(() => {});
    }

    clearNext() {
      this.pendingNext = null;
      if (!this.next) return;
      const entry = this.next;
      this.next = null;
      this.finish(entry);
    }

    finish(entry) {
      entry.finished = true;
      entry.controller.abort();
      for (const source of entry.sources) {
        source.onended = null;
        try {
          source.stop();
        } catch {
          // Never started.
        }
        source.disconnect();
      }
      entry.sources.clear();
    }

    onEnded(entry) {
      if (entry !== this.current) return;
      entry.finished = true;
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
      if (!entry || entry.startFrame === null) return entry ? entry.offsetFrames / entry.sampleRate : 0;
      const rate = this.context.sampleRate;
      const elapsed = Math.max(0, this.context.currentTime * rate - entry.startFrame) / rate;
      return Math.min(entry.duration, entry.offsetFrames / entry.sampleRate + elapsed);
    }

    // The sample stream has no ranges, so a seek reopens it and skips to the
    // wanted frame; decoding on the loopback server is far faster than playback.
    async seek(seconds) {
      if (!this.current) return;
      const track = this.current.track;
      await this.start(track, seconds);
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
      this.generation += 1;
      this.clearNext();
      if (this.current) {
        const entry = this.current;
        this.current = null;
        this.finish(entry);
      }
      this.paused = false;
    }
  }

  return {
    START_LEAD_SECONDS, FIRST_CHUNK_FRAMES, CHUNK_FRAMES, parsePcmFormat, deinterleave, contextFrames, firstStartFrame, gapsBetween,
    pcmURL, chunkPlan, chunkStartFrame, ByteQueue, GaplessPlayer,
  };
}));
