// Gapless playback of local tracks: the player serves each track's decoded
// samples in windows ("pcm-window=<first frame>,<count>": raw little-endian
// float32, interleaved, with the rate, channel count and the track's length in
// headers); we schedule them in chunks that tile the track exactly, and start
// the next track on the context frame where the previous one ends.
(function (root, factory) {
  const api = factory(root);
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.QuillmereGapless = api;
}(typeof globalThis !== 'undefined' ? globalThis : this, function (root) {
  'use strict';

  // The least time between scheduling a track's first chunk and its start;
  // the start-up measurement below may ask for more.
  const START_LEAD_SECONDS = 0.06;
  // A window is this much audio; the next is asked for once less than
  // READ_AHEAD_SECONDS are scheduled, so a playing track holds at most about
  // both in memory, whatever its length.
  const WINDOW_SECONDS = 5;
  const READ_AHEAD_SECONDS = 4;
  // A small first chunk so playback starts at once, then larger ones.
  const FIRST_CHUNK_FRAMES = 4096;
  const CHUNK_FRAMES = 65536;
  // About what is scheduled at once: the read-ahead and one window.
  const SPARE_BUFFERS = 12;

  function parseWindowFormat(getHeader, byteLength) {
    const sampleRate = Number(getHeader('X-Sample-Rate'));
    const channels = Number(getHeader('X-Audio-Channels'));
    const totalFrames = Number(getHeader('X-Audio-Frames'));
    if (!Number.isFinite(sampleRate) || sampleRate < 8000 || sampleRate > 192000) {
      throw new Error('The sample stream has no usable sample rate.');
    }
    if (!Number.isInteger(channels) || channels < 1 || channels > 8) {
      throw new Error('The sample stream has no usable channel count.');
    }
    if (!Number.isSafeInteger(totalFrames) || totalFrames < 1) {
      throw new Error('The sample stream has no usable length.');
    }
    const frameBytes = 4 * channels;
    if (!Number.isInteger(byteLength) || byteLength < frameBytes || byteLength % frameBytes !== 0) {
      throw new Error('The sample stream ended early.');
    }
    return { sampleRate, channels, totalFrames, frames: byteLength / frameBytes };
  }

  // Little-endian on the wire; DataView keeps that true on any host.
  function deinterleave(bytes, channels, frames) {
    const view = new DataView(bytes.buffer || bytes, bytes.byteOffset || 0, frames * channels * 4);
    const out = Array.from({ length: channels }, () => new Float32Array(frames));
    copyFrames(view, out, frames);
    return out;
  }

  function copyFrames(view, channels, frames) {
    const count = channels.length;
    let offset = 0;
    for (let frame = 0; frame < frames; frame += 1) {
      for (let c = 0; c < count; c += 1) {
        channels[c][frame] = view.getFloat32(offset, true);
        offset += 4;
      }
    }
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

  function windowURL(url, first, count) {
    return `${url}?pcm-window=${first},${count}`;
  }

  function windowFrames(sampleRate) {
    return Math.round(sampleRate * WINDOW_SECONDS);
  }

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

  // How far ahead of the clock a first start must be scheduled on this
  // machine. Right after a (re)start the context renders a burst, then stalls
  // while the sound server's stream starts, and only then keeps time; audio
  // scheduled into that start-up is cut. `samples` are [wall ms, context s]
  // pairs read since the resume: steady once the clock has moved at every one
  // of the last few readings, with a lead of twice the longest stall seen.
  function startLead(samples, { minimum = START_LEAD_SECONDS, steadyReadings = 4 } = {}) {
    if (samples.length < steadyReadings + 1) return null;
    let longestStall = 0;
    let stallFrom = samples[0][0];
    for (let i = 1; i < samples.length; i += 1) {
      if (samples[i][1] > samples[i - 1][1]) {
        longestStall = Math.max(longestStall, samples[i][0] - stallFrom);
        stallFrom = samples[i][0];
      }
    }
    const recent = samples.slice(-steadyReadings - 1);
    for (let i = 1; i < recent.length; i += 1) if (!(recent[i][1] > recent[i - 1][1])) return null;
    return Math.max(minimum, (2 * longestStall) / 1000);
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
      if (this.start === this.end) this.start = this.end = 0;
    }

    view(count) {
      return new DataView(this.bytes.buffer, this.bytes.byteOffset + this.start, count);
    }
  }

  const superseded = () => Object.assign(new Error('superseded'), { name: 'AbortError' });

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
      // Each track's format, so a seek or a later start knows its frames.
      this.formats = new Map();
      this.waiters = new Set();
      // Full-size chunk buffers whose sources have ended, reused for the next
      // chunks: a long playlist then makes no garbage of samples, and the
      // page's memory stays where it was after the first track.
      this.spareBuffers = [];
      this.spareKey = '';
      // Every scheduled start, for tests and the bench to read back.
      this.log = [];
    }

    get playing() {
      return Boolean(this.current) && !this.paused && this.context.state === 'running';
    }

    sleep(ms) {
      return new Promise((resolve) => root.setTimeout(resolve, ms));
    }

    // Resolves once the context clock reaches `time` (seconds), with one timer
    // for the whole wait. While the context is suspended nothing waits on a
    // timer: the wait goes on when playback resumes. `wake()` ends every wait
    // early so each checks again whether it is still wanted.
    async waitForClock(time, generation) {
      while (generation === this.generation && this.context.currentTime < time) {
        await new Promise((resolve) => {
          const waiter = { resolve, timer: 0 };
          if (this.context.state === 'running') {
            waiter.timer = root.setTimeout(() => {
              this.waiters.delete(waiter);
              resolve();
            }, Math.max(20, (time - this.context.currentTime) * 1000));
          }
          this.waiters.add(waiter);
        });
      }
      if (generation !== this.generation) throw superseded();
    }

    wake() {
      const waiters = [...this.waiters];
      this.waiters.clear();
      for (const waiter of waiters) {
        root.clearTimeout(waiter.timer);
        waiter.resolve();
      }
    }

    // Resumes the context and waits until its clock keeps time; answers the
    // lead a first start needs. Anything that starts sound into a context that
    // has just (re)started waits here first: the element path too.
    async settle(stillWanted = () => true) {
      const context = this.context;
      await context.resume();
      const samples = [];
      const began = root.performance ? root.performance.now() : Date.now();
      const now = () => (root.performance ? root.performance.now() : Date.now());
      for (;;) {
        samples.push([now() - began, context.currentTime]);
        const lead = startLead(samples);
        if (lead !== null || now() - began > 2000) {
          const latency = (context.baseLatency || 0) + (context.outputLatency || 0);
          return Math.max(lead === null ? START_LEAD_SECONDS : lead, latency);
        }
        await this.sleep(8);
        if (!stillWanted()) throw superseded();
      }
    }

    // Asks for one window and checks its answer.
    async requestWindow(url, first, count) {
      const controller = new root.AbortController();
      const response = await this.fetch(windowURL(url, first, count), { signal: controller.signal });
      if (!response.ok || !response.body) {
        controller.abort();
        throw new Error(`The sample stream answered ${response.status}.`);
      }
      let format;
      try {
        format = parseWindowFormat((name) => response.headers.get(name), Number(response.headers.get('Content-Length')));
      } catch (error) {
        controller.abort();
        throw error;
      }
      this.formats.set(url, { sampleRate: format.sampleRate, channels: format.channels, totalFrames: format.totalFrames });
      return { ...format, reader: response.body.getReader(), controller };
    }

    // Opens the track at `offsetSeconds` (or a frame) with its first window.
    async open(track, offsetSeconds, offsetFrame = null) {
      let format = this.formats.get(track.url);
      if (!format && offsetFrame === null && offsetSeconds > 0) {
        const probe = await this.requestWindow(track.url, 0, 1);
        probe.controller.abort();
        format = this.formats.get(track.url);
      }
      const rate = format ? format.sampleRate : 0;
      const wanted = offsetFrame !== null ? offsetFrame : Math.round(Math.max(0, offsetSeconds) * rate);
      const offsetFrames = format ? Math.min(format.totalFrames - 1, wanted) : wanted;
      const first = await this.requestWindow(track.url, offsetFrames, windowFrames(rate || 44100));
      let markScheduled;
      const scheduled = new Promise((resolve) => { markScheduled = resolve; });
      return {
        track,
        sampleRate: first.sampleRate,
        channels: first.channels,
        frames: first.totalFrames,
        duration: first.totalFrames / first.sampleRate,
        offsetFrames,
        playedFrames: contextFrames(first.totalFrames, offsetFrames, first.sampleRate, this.context.sampleRate),
        startFrame: null,
        window: first,
        windowEnd: offsetFrames + first.frames,
        sources: new Set(),
        scheduledTrackFrames: 0,
        // Settles once every chunk is on the clock, or the entry is let go.
        scheduled,
        markScheduled,
        done: false,
        finished: false,
      };
    }

    // Reads the entry's windows and schedules their chunks until the track is
    // all on the clock. The next window is asked for only once the clock has
    // come within READ_AHEAD_SECONDS of what is scheduled.
    async pump(entry, generation) {
      const queue = new ByteQueue();
      const frameBytes = 4 * entry.channels;
      const plan = chunkPlan(entry.frames - entry.offsetFrames);
      const contextRate = this.context.sampleRate;
      const live = () => generation === this.generation && !entry.finished;
      for (const frames of plan) {
        const needed = frames * frameBytes;
        while (queue.length < needed) {
          if (!live()) return;
          const { value, done } = await entry.window.reader.read();
          if (!live()) return;
          if (!done) {
            queue.push(value);
            continue;
          }
          if (entry.windowEnd >= entry.frames) throw new Error('The sample stream ended early.');
          const scheduledEnd = chunkStartFrame(entry.startFrame, entry.scheduledTrackFrames, entry.sampleRate, contextRate) / contextRate;
          await this.waitForClock(scheduledEnd - READ_AHEAD_SECONDS, generation);
          if (!live()) return;
          entry.window = await this.requestWindow(entry.track.url, entry.windowEnd, windowFrames(entry.sampleRate));
          if (!live()) {
            entry.window.controller.abort();
            return;
          }
          entry.windowEnd += entry.window.frames;
        }
        const buffer = this.takeBuffer(entry.channels, frames, entry.sampleRate);
        const channels = Array.from({ length: entry.channels }, (_, c) => buffer.getChannelData(c));
        copyFrames(queue.view(needed), channels, frames);
        queue.skip(needed);
        if (entry.startFrame === null) this.fixStart(entry, firstStartFrame(this.context.currentTime, contextRate, entry.lead));
        const at = chunkStartFrame(entry.startFrame, entry.scheduledTrackFrames, entry.sampleRate, contextRate);
        const source = this.context.createBufferSource();
        source.buffer = buffer;
        source.connect(this.destination);
        const last = entry.scheduledTrackFrames + frames === entry.frames - entry.offsetFrames;
        source.onended = () => {
          entry.sources.delete(source);
          source.disconnect();
          this.giveBack(buffer, entry.channels, entry.sampleRate);
          if (last) this.onEnded(entry);
        };
        entry.sources.add(source);
        source.start(at / contextRate);
        entry.scheduledTrackFrames += frames;
      }
      entry.done = true;
      entry.window = null;
      entry.markScheduled();
    }

    takeBuffer(channels, frames, sampleRate) {
      if (frames === CHUNK_FRAMES && this.spareKey === `${channels}/${sampleRate}` && this.spareBuffers.length) {
        return this.spareBuffers.pop();
      }
      return this.context.createBuffer(channels, frames, sampleRate);
    }

    // Only buffers whose source has ended come back; one that was stopped
    // early may still be read by the audio thread for its last quantum.
    giveBack(buffer, channels, sampleRate) {
      if (buffer.length !== CHUNK_FRAMES) return;
      const key = `${channels}/${sampleRate}`;
      if (key !== this.spareKey) {
        this.spareKey = key;
        this.spareBuffers = [];
      }
      if (this.spareBuffers.length < SPARE_BUFFERS) this.spareBuffers.push(buffer);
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

    async start(track, offsetSeconds = 0, offsetFrame = null) {
      this.stop();
      const generation = this.generation;
      const opening = this.open(track, offsetSeconds, offsetFrame);
      let lead;
      try {
        lead = await this.settle(() => generation === this.generation);
      } catch (error) {
        opening.then((entry) => entry.window.controller.abort(), () => {});
        throw error;
      }
      const entry = await opening;
      if (generation !== this.generation) {
        entry.window.controller.abort();
        throw superseded();
      }
      this.paused = false;
      entry.lead = lead;
      this.current = entry;
      const pumping = this.pump(entry, generation);
      pumping.catch(() => this.failCurrent(entry));
      // Playback has begun once the first chunk is on the clock.
      while (entry.startFrame === null && !entry.finished && generation === this.generation) await this.sleep(5);
    }

    failCurrent(entry) {
      if (entry !== this.current || entry.finished) return;
      this.dispatch('failed', entry.track);
    }

    // Opens the following track shortly before it is due and lines its first
    // sample up with the current track's end.
    async queueNext(track) {
      const generation = this.generation;
      if ((this.next && this.next.track === track) || (this.pendingNext && this.pendingNext.track === track)) return;
      this.clearNext();
      const current = this.current;
      if (!current) return;
      const pending = { track };
      this.pendingNext = pending;
      const wanted = () => generation === this.generation && this.pendingNext === pending && current === this.current;
      await current.scheduled;
      if (!wanted()) return;
      const contextRate = this.context.sampleRate;
      const boundary = current.startFrame + current.playedFrames;
      await this.waitForClock(boundary / contextRate - READ_AHEAD_SECONDS, generation);
      if (!wanted()) return;
      const entry = await this.open(track, 0);
      if (!wanted()) {
        entry.window.controller.abort();
        return;
      }
      // Too late to join seamlessly: the track's end starts the next one
      // through the ordinary path instead.
      if (boundary / contextRate <= this.context.currentTime + 0.01) {
        entry.window.controller.abort();
        return;
      }
      this.pendingNext = null;
      this.fixStart(entry, boundary);
      this.next = entry;
      this.pump(entry, generation).catch(() => {
        if (this.next === entry) this.clearNext();
      });
    }

    clearNext() {
      if (this.pendingNext) {
        this.pendingNext = null;
        this.wake();
      }
      if (!this.next) return;
      const entry = this.next;
      this.next = null;
      this.finish(entry);
    }

    // Lets go of everything the entry holds: its open window and the chunks
    // still scheduled.
    finish(entry) {
      entry.finished = true;
      if (entry.window) {
        entry.window.controller.abort();
        entry.window = null;
      }
      entry.markScheduled();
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
      this.finish(entry);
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

    // A seek opens the track again at the frame asked for; the server starts
    // the window there.
    async seek(seconds) {
      if (!this.current) return;
      const { track, sampleRate, frames } = this.current;
      await this.start(track, 0, Math.min(frames - 1, Math.max(0, Math.round(seconds * sampleRate))));
    }

    // Suspending the context freezes the whole schedule, so the boundary to
    // the next track stays exact across a pause.
    pause() {
      this.paused = true;
      return this.context.suspend();
    }

    async resume() {
      this.paused = false;
      await this.context.resume();
      this.wake();
    }

    stop() {
      this.generation += 1;
      this.wake();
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
    START_LEAD_SECONDS, WINDOW_SECONDS, READ_AHEAD_SECONDS, FIRST_CHUNK_FRAMES, CHUNK_FRAMES, parseWindowFormat, deinterleave,
    contextFrames, firstStartFrame, gapsBetween, windowURL, windowFrames, chunkPlan, chunkStartFrame, startLead, ByteQueue,
    GaplessPlayer,
  };
}));
