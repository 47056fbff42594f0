'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const G = require('../gapless.js');

test('sample window format is read from its headers', () => {
  const headers = (rate, channels, total) => (name) => ({ 'X-Sample-Rate': rate, 'X-Audio-Channels': channels, 'X-Audio-Frames': total })[name] ?? null;
  assert.deepEqual(G.parseWindowFormat(headers('44100.0', '2', '900000'), 4 * 2 * 20000), { sampleRate: 44100, channels: 2, totalFrames: 900000, frames: 20000 });
  // [rate, channels, total, bytes]: each must be refused rather than played wrong.
  for (const [rate, channels, total, bytes] of [['7999.0', '2', '9', 8], ['44100.0', '9', '9', 36], [null, '2', '9', 8], ['44100.0', '2', '9', 6],
    ['44100.0', '1', '9', 0], ['44100.0', '2', null, 8], ['44100.0', '2', '0', 8], ['44100.0', '2', '1.5', 8]]) {
    assert.throws(() => G.parseWindowFormat(headers(rate, channels, total), bytes), undefined, `${rate} ${channels} ${total} ${bytes}`);
  }
  assert.equal(G.windowURL('/folders-x/track/y', 441000, 220500), '/folders-x/track/y?pcm-window=441000,220500');
});

test('interleaved little-endian samples split into channels', () => {
  const bytes = new Uint8Array(4 * 2 * 3);
  const view = new DataView(bytes.buffer);
  [0.5, -0.5, 0.25, -0.25, 1, -1].forEach((value, i) => view.setFloat32(i * 4, value, true));
  const [left, right] = G.deinterleave(bytes, 2, 3);
  assert.deepEqual(Array.from(left), [0.5, 0.25, 1]);
  assert.deepEqual(Array.from(right), [-0.5, -0.25, -1]);
});

test('chunks tile a track exactly and the byte queue keeps order', () => {
  // [frames, expected chunk sizes]
  for (const [frames, expected] of [[0, []], [100, [100]], [4096, [4096]], [4097 + 65536, [4096, 65536, 1]]]) {
    assert.deepEqual(G.chunkPlan(frames), expected, String(frames));
  }
  const queue = new G.ByteQueue();
  const piece = (n, value) => new Uint8Array(n).fill(value);
  queue.push(piece(700000, 1));
  queue.skip(699999);
  queue.push(piece(900000, 2));
  queue.push(piece(900000, 3));
  assert.equal(queue.length, 1800001);
  const view = queue.view(queue.length);
  assert.deepEqual([view.getUint8(0), view.getUint8(1), view.getUint8(900000), view.getUint8(900001)], [1, 2, 2, 3]);
});

test('track boundaries are exact frames and a 48 kHz track rounds once', () => {
  const rate = 44100;
  let start = G.firstStartFrame(12.3456, rate);
  assert.ok(start / rate >= 12.3456 + G.START_LEAD_SECONDS);
  const entries = [];
  for (const frames of [441001, 17, 2646000]) {
    const playedFrames = G.contextFrames(frames, entries.length ? 0 : 1000, rate, rate);
    entries.push({ startFrame: start, playedFrames });
    start += playedFrames;
  }
  assert.deepEqual(G.gapsBetween(entries), [0, 0]);
  assert.equal(entries[0].playedFrames, 440001);
  assert.equal(G.contextFrames(48000, 0, 48000, 44100), 44100);
  assert.equal(G.contextFrames(100, 200, 44100, 44100), 0);
});

test('the first start waits out the context start-up and takes twice its longest stall', () => {
  // [wall ms, context seconds] after a resume: a burst, a 40 ms stall, then steady.
  const startUp = [[0, 0], [5, 0.0116], [15, 0.0116], [25, 0.0116], [45, 0.0116], [50, 0.0145], [55, 0.02], [60, 0.026]];
  assert.equal(G.startLead(startUp), null, 'not steady yet');
  const steady = startUp.concat([[65, 0.031], [70, 0.036]]);
  assert.ok(Math.abs(G.startLead(steady) - 0.09) < 1e-9, String(G.startLead(steady)));
  // A clock that keeps time at once gets the least lead.
  assert.equal(G.startLead([[0, 0.5], [5, 0.505], [10, 0.51], [15, 0.515], [20, 0.52]]), G.START_LEAD_SECONDS);
});

// A context, its clock, the page's timers and the player's sample windows, all
// on one virtual clock that the test moves on: the player's schedule can be
// read back frame by frame.
function virtualWorld(trackFrames) {
  const rate = 44100;
  const channels = 2;
  let now = 0; // ms
  let timers = [];
  let nextTimer = 1;
  const saved = { setTimeout: globalThis.setTimeout, clearTimeout: globalThis.clearTimeout, performance: globalThis.performance };
  globalThis.setTimeout = (fn, ms) => { const id = nextTimer++; timers.push({ id, at: now + Math.max(0, ms), fn }); return id; };
  globalThis.clearTimeout = (id) => { timers = timers.filter((t) => t.id !== id); };
  Object.defineProperty(globalThis, 'performance', { value: { now: () => now }, configurable: true, writable: true });
  const restore = () => {
    globalThis.setTimeout = saved.setTimeout;
    globalThis.clearTimeout = saved.clearTimeout;
    Object.defineProperty(globalThis, 'performance', { value: saved.performance, configurable: true, writable: true });
  };

  // Each track's samples name it (by their sign), the channel and the frame,
  // exactly in single precision.
  const sample = (track, frame, channel) => (track === 1 ? 1 : -1) * (1 + channel * 2 + (frame % 1048576) / 1048576);
  const sources = [];
  const context = {
    sampleRate: rate,
    state: 'suspended',
    base: 0,
    get currentTime() { return this.state === 'running' ? (now - this.base) / 1000 : this.frozen || 0; },
    resume() { if (this.state !== 'running') { this.base = now - (this.frozen || 0) * 1000; this.state = 'running'; } return Promise.resolve(); },
    suspend() { if (this.state === 'running') { this.frozen = this.currentTime; this.state = 'suspended'; } return Promise.resolve(); },
    createBuffer(count, frames) {
      const data = Array.from({ length: count }, () => new Float32Array(frames));
      return { length: frames, getChannelData: (c) => data[c], data };
    },
    createBufferSource() {
      // What a source plays is read when it starts: the player reuses buffers.
      const source = {
        connect() {},
        disconnect() {},
        stop() { this.stopped = true; },
        start(when) {
          this.when = when;
          this.frames = this.buffer.length;
          this.heard = [0, 1].map((c) => { const data = this.buffer.getChannelData(c); return [data[0], data[data.length - 1]]; });
          sources.push(this);
        },
      };
      return source;
    },
  };
  const requests = [];
  const fetchWindow = (url) => {
    const [, trackText, first, count] = /track\/(\d+)\?pcm-window=(\d+),(\d+)$/.exec(url).map(Number);
    const total = trackFrames[trackText];
    const frames = Math.min(count, total - first);
    requests.push({ at: now / 1000, track: trackText, first, frames, ahead: aheadSeconds() });
    const bytes = new Uint8Array(frames * channels * 4);
    const view = new DataView(bytes.buffer);
    for (let f = 0; f < frames; f += 1) for (let c = 0; c < channels; c += 1) view.setFloat32((f * channels + c) * 4, sample(trackText, first + f, c), true);
    let offset = 0;
    const headers = { 'X-Sample-Rate': '44100.0', 'X-Audio-Channels': '2', 'X-Audio-Frames': String(total), 'Content-Length': String(bytes.length) };
    return Promise.resolve({
      ok: true,
      status: 200,
      headers: { get: (name) => headers[name] ?? null },
      body: { getReader: () => ({ read: () => {
        if (offset >= bytes.length) return Promise.resolve({ done: true });
        const piece = bytes.subarray(offset, offset + 100000);
        offset += piece.length;
        return Promise.resolve({ value: piece, done: false });
      } }) },
    });
  };
  // Seconds of audio scheduled beyond the clock.
  function aheadSeconds() {
    const ends = sources.filter((s) => !s.stopped).map((s) => s.when + s.frames / rate);
    return ends.length ? Math.max(0, Math.max(...ends) - context.currentTime) : 0;
  }
  const settle = () => new Promise((resolve) => saved.setTimeout(resolve, 0));
  // Moves the clock to `ms`, firing timers and ended sources in time order.
  async function runUntil(ms) {
    for (;;) {
      await settle();
      const due = timers.filter((t) => t.at <= ms).sort((a, b) => a.at - b.at)[0];
      const endings = sources.filter((s) => !s.stopped && !s.ended && context.state === 'running')
        .map((s) => ({ s, at: context.base + (s.when + s.frames / rate) * 1000 }))
        .filter((e) => e.at <= ms).sort((a, b) => a.at - b.at);
      const ending = endings[0];
      if (!due && !ending) break;
      if (ending && (!due || ending.at <= due.at)) {
        now = Math.max(now, ending.at);
        ending.s.ended = true;
        if (ending.s.onended) ending.s.onended();
      } else {
        now = Math.max(now, due.at);
        timers = timers.filter((t) => t !== due);
        due.fn();
      }
    }
    now = Math.max(now, ms);
    await settle();
  }
  return { rate, context, sources, requests, fetch: fetchWindow, runUntil, restore, sample, pendingTimers: () => timers.length, aheadSeconds, now: () => now };
}

test('windows are asked for as the clock nears them and tile the tracks with no gap', async (t) => {
  const world = virtualWorld({ 1: 1323017, 2: 300007 });
  t.after(world.restore);
  const player = new G.GaplessPlayer(world.context, {}, world.fetch);
  const events = [];
  player.addEventListener('advance', () => events.push(['advance', world.now()]));
  player.addEventListener('ended', () => events.push(['ended', world.now()]));
  const [first, second] = [{ url: '/folders-x/track/1' }, { url: '/folders-x/track/2' }];
  const starting = player.start(first, 0);
  await world.runUntil(500);
  await starting;
  player.queueNext(second).catch(() => {});
  await world.runUntil(60000);

  // The samples scheduled, in clock order, are each track's frames in order,
  // the second track's first frame on the frame after the first's last.
  const bySource = world.sources.slice().sort((a, b) => a.when - b.when);
  let expectedFrame = Math.round(bySource[0].when * world.rate);
  const seen = { 1: 0, 2: 0 };
  for (const source of bySource) {
    assert.equal(Math.round(source.when * world.rate), expectedFrame, 'each chunk starts where the last one ended');
    const [[first, last], [right]] = source.heard;
    const track = first > 0 ? 1 : 2;
    assert.equal(first, Math.fround(world.sample(track, seen[track], 0)), `track ${track} frame ${seen[track]}`);
    assert.equal(last, Math.fround(world.sample(track, seen[track] + source.frames - 1, 0)), `track ${track} frame ${seen[track] + source.frames - 1}`);
    assert.equal(right, Math.fround(world.sample(track, seen[track], 1)));
    seen[track] += source.frames;
    expectedFrame += source.frames;
  }
  assert.deepEqual(seen, { 1: 1323017, 2: 300007 });
  assert.deepEqual(G.gapsBetween(player.log), [0]);
  assert.deepEqual(events.map((e) => e[0]), ['advance', 'ended']);

  // Reading ahead is real: a window is asked for only once less than the
  // read-ahead is scheduled, so what is held stays within it and one window.
  const windowSeconds = G.windowFrames(world.rate) / world.rate;
  for (const request of world.requests.slice(1)) {
    assert.ok(request.ahead <= G.READ_AHEAD_SECONDS + 0.05, JSON.stringify(request));
  }
  assert.ok(world.requests.every((r) => r.frames <= G.windowFrames(world.rate)));
  assert.equal(world.requests.filter((r) => r.track === 1).length, Math.ceil(1323017 / G.windowFrames(world.rate)));
  assert.ok(windowSeconds + G.READ_AHEAD_SECONDS < 10);
  // Once the queue has played out nothing is held and nothing waits on a timer.
  assert.equal(player.current, null);
  assert.equal(world.pendingTimers(), 0);
  // Chunk buffers are reused rather than made anew for every chunk.
  const made = new Set(world.sources.map((source) => source.buffer));
  assert.ok(made.size <= 12 + 6, `${made.size} buffers for ${world.sources.length} chunks`);
});

test('a paused player waits on no timer, and a seek starts at the frame asked for', async (t) => {
  const world = virtualWorld({ 1: 2646000 });
  t.after(world.restore);
  const player = new G.GaplessPlayer(world.context, {}, world.fetch);
  const starting = player.start({ url: '/folders-x/track/1' }, 0);
  await world.runUntil(500);
  await starting;
  await world.runUntil(20000);
  const asked = world.requests.length;
  player.pause();
  await world.runUntil(600000);
  assert.equal(world.pendingTimers(), 0, 'nothing polls while paused');
  assert.equal(world.requests.length, asked);
  await player.resume();
  await world.runUntil(640000);
  assert.ok(world.requests.length > asked, 'reading goes on after the pause');

  const before = world.sources.length;
  const seeking = player.seek(50);
  await world.runUntil(641000);
  await seeking;
  assert.equal(player.current.offsetFrames, 50 * 44100);
  assert.ok(world.requests.some((r) => r.first === 50 * 44100));
  const started = world.sources.slice(before).sort((a, b) => a.when - b.when)[0];
  assert.equal(started.heard[0][0], Math.fround(world.sample(1, 50 * 44100, 0)));
  player.stop();
  await world.runUntil(700000);
  assert.equal(world.pendingTimers(), 0);
});
