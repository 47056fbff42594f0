'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const M = require('../media.js');

const tracks = ['a', 'b', 'c', 'd'].map((id) => ({ id, url: `/library-00000000-0000-0000-0000-000000000000/track/${id}` }));
const seeded = (seed) => () => ((seed = (seed * 16807) % 2147483647) / 2147483647);

test('next and previous follow the repeat rules', () => {
  // [repeat, position, manual, expected next]
  const nextCases = [
    ['off', 1, false, 2], ['off', 3, false, -1], ['all', 3, false, 0],
    ['one', 2, false, 2], ['one', 2, true, 3], ['one', 3, true, -1],
  ];
  for (const [repeat, position, manual, expected] of nextCases) {
    const queue = M.withPosition(M.makeQueue(tracks, 0, { repeat }), position);
    assert.equal(M.nextPosition(queue, manual), expected, `${repeat} ${position} ${manual}`);
  }
  // [repeat, position, elapsed, expected previous]
  const previousCases = [['off', 2, 1, 1], ['off', 2, 10, 2], ['off', 0, 0, 0], ['all', 0, 0, 3], ['one', 2, 0, 2]];
  for (const [repeat, position, elapsed, expected] of previousCases) {
    const queue = M.withPosition(M.makeQueue(tracks, 0, { repeat }), position);
    assert.equal(M.previousPosition(queue, elapsed), expected, `${repeat} ${position} ${elapsed}`);
  }
  assert.equal(M.nextPosition(M.makeQueue([]), false), -1);
});

test('shuffle keeps the playing track and visits every track once', () => {
  const queue = M.makeQueue(tracks, 2, { shuffle: true, random: seeded(7) });
  assert.equal(M.currentTrack(queue).id, 'c');
  assert.equal(queue.position, 0);
  assert.deepEqual(queue.order.slice().sort(), [0, 1, 2, 3]);
  const moved = M.withPosition(queue, 2);
  const playing = M.currentTrack(moved);
  const unshuffled = M.setShuffle(moved, false);
  assert.equal(M.currentTrack(unshuffled), playing);
  assert.deepEqual(unshuffled.order, [0, 1, 2, 3]);
  const reshuffled = M.setShuffle(unshuffled, true, seeded(3));
  assert.equal(M.currentTrack(reshuffled), playing);
  assert.equal(reshuffled.position, 0);
});

test('queue edits keep the playing track', () => {
  let queue = M.withPosition(M.makeQueue(tracks, 0), 2);
  queue = M.appendTracks(queue, [{ id: 'e', url: 'x' }]);
  assert.deepEqual(M.upcoming(queue).map((t) => t.id), ['d', 'e']);
  queue = M.removeFromQueue(queue, 0);
  assert.equal(M.currentTrack(queue).id, 'c');
  assert.deepEqual(queue.tracks.map((t) => t.id), ['b', 'c', 'd', 'e']);
  queue = M.removeFromQueue(queue, 2);
  assert.deepEqual(M.upcoming(queue).map((t) => t.id), ['e']);
  const empty = M.appendTracks(M.makeQueue([]), tracks.slice(0, 1));
  assert.equal(M.currentTrack(empty).id, 'a');
});

test('times, errors and local paths', () => {
  for (const [seconds, shown] of [[0, '0:00'], [61.9, '1:01'], [3600 + 62, '1:01:02'], [NaN, '--:--'], [-1, '--:--']]) {
    assert.equal(M.formatTime(seconds), shown);
  }
  assert.match(M.mediaErrorText({ code: 4 }), /format can’t be played/);
  assert.match(M.mediaErrorText({ name: 'NotAllowedError' }), /press play/);
  const root = '00000000-0000-4000-8000-00000000abcd';
  assert.ok(M.isLocalTrackURL(`/library-${root}/track/123`));
  assert.ok(M.isLocalTrackURL(`/folders-${root}/track/${root}`));
  for (const url of [`/library-${root}/art/1`, `/library-${root}/track/1?gapless-pcm`, 'https://example.com/a.mp3', null]) {
    assert.equal(M.isLocalTrackURL(url), false, String(url));
  }
});
