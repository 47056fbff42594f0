'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const P = require('../playlists.js');

class MemoryStorage {
  constructor() { this.items = new Map(); }
  getItem(key) { return this.items.has(key) ? this.items.get(key) : null; }
  setItem(key, value) { this.items.set(key, String(value)); }
}

const song = (id, title) => ({ id, url: `/library-x/track/${id}`, title, artist: 'A', album: 'B', duration: 100 });

test('playlist operations survive a reload', () => {
  const storage = new MemoryStorage();
  let { state, list } = P.createPlaylist(P.emptyState(), '  Road   Trip ', 'p1');
  assert.equal(list.name, 'Road Trip');
  state = P.createPlaylist(state, 'road trip', 'p2').state;
  assert.equal(state.lists[1].name, 'road trip 2');
  state = P.addTracks(state, 'p1', [song('1', 'One'), song('2', 'Two'), song('3', 'Three')]);
  state = P.moveTrack(state, 'p1', 0, 2);
  state = P.removeTrack(state, 'p1', 0);
  state = P.renamePlaylist(state, 'p1', 'Drive');
  assert.equal(P.renamePlaylist(state, 'p1', '   '), state);
  state = P.deletePlaylist(state, 'p2');
  assert.ok(P.save(storage, state));
  const reloaded = P.load(storage);
  assert.deepEqual(reloaded, state);
  assert.deepEqual(reloaded.lists[0].tracks.map((t) => t.title), ['Three', 'One']);
  assert.equal(reloaded.lists[0].tracks[0].url, undefined, 'library paths change per run, ids are kept');
  // Moves outside the list change nothing.
  assert.deepEqual(P.moveTrack(state, 'p1', 0, 5), state);
});

test('stored playlists find this run’s paths, and damage loses only what is damaged', () => {
  const stored = JSON.stringify({
    version: 1,
    lists: [
      { id: 'p1', name: 'Mix', tracks: [{ libraryId: '1', title: 'Old title' }, { libraryId: 'gone', title: 'Gone' }, { url: '/folders-y/track/z', title: 'Loose' }, 42] },
      { id: 'p1', name: 'Duplicate id' },
      { name: 'No id' },
    ],
  });
  const state = P.parseState(stored);
  assert.equal(state.lists.length, 1);
  const resolved = P.resolveTracks(state.lists[0], new Map([['1', song('1', 'New title')]]));
  assert.deepEqual(resolved.map((t) => [t.title, t.available]), [['New title', true], ['Gone', false], ['Loose', true]]);
  assert.equal(resolved[0].url, '/library-x/track/1');
  for (const text of ['', '{', 'null', '{"lists": 5}']) assert.deepEqual(P.parseState(text), P.emptyState());
  const full = { getItem: () => null, setItem: () => { throw new Error('QuotaExceededError'); } };
  assert.equal(P.save(full, state), false);
});
