'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const G = require('../gapless.js');

test('sample stream format is read from its headers', () => {
  const headers = (rate, channels) => (name) => ({ 'X-Sample-Rate': rate, 'X-Audio-Channels': channels })[name] ?? null;
  assert.deepEqual(G.parsePcmFormat(headers('44100.0', '2'), 4 * 2 * 20000), { sampleRate: 44100, channels: 2, frames: 20000 });
  // [rate, channels, bytes]: each must be refused rather than played wrong.
  for (const [rate, channels, bytes] of [['7999.0', '2', 8], ['44100.0', '9', 36], [null, '2', 8], ['44100.0', '2', 6], ['44100.0', '1', 0]]) {
    assert.throws(() => G.parsePcmFormat(headers(rate, channels), bytes), undefined, `${rate} ${channels} ${bytes}`);
  }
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
  const sizes = G.chunkPlan(2646000);
  assert.equal(sizes.reduce((a, b) => a + b, 0), 2646000);
  let before = 0;
  for (const size of sizes) {
    assert.equal(G.chunkStartFrame(1000, before, 44100, 44100), 1000 + before);
    before += size;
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

test('consecutive tracks are scheduled without a gap', () => {
  // Three tracks of odd lengths at the context's rate: the boundaries must
  // land exactly, with no drift however long the queue.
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
  // A 48 kHz track on a 44.1 kHz clock lasts its duration, rounded once.
  assert.equal(G.contextFrames(48000, 0, 48000, 44100), 44100);
  assert.equal(G.contextFrames(100, 200, 44100, 44100), 0);
  assert.equal(G.pcmURL('/folders-x/track/y'), '/folders-x/track/y?gapless-pcm');
});
