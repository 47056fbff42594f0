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

test('a browsed file keeps its path through the folder browser and is found again after a restart', async () => {
  const F = require('../folder-browser.js');
  const [file] = F.tracksFromFiles([{ name: '01 Morning.mp3', url: '/folders-old/track/1' }], 'Blue Album', ['Music', 'Blue Album']);
  let state = P.addTracks(P.createPlaylist(P.emptyState(), 'Mix', 'p1').state, 'p1', [file]);
  // Stored before paths were kept: still read, and shown as gone once its path is.
  const older = { url: '/folders-old/track/2', title: 'Older', artist: '', album: 'Rips' };
  const radio = { url: 'https://radio.example/stream', title: 'Radio', artist: '', album: '' };
  state = P.parseState(JSON.stringify({ ...state, lists: [{ ...state.lists[0], tracks: state.lists[0].tracks.concat([older, radio, { title: 'No link' }]) }] }));
  const [list] = state.lists;
  assert.deepEqual(list.tracks[0].browsePath, { folders: ['Music', 'Blue Album'], file: '01 Morning.mp3' });
  assert.equal(list.tracks.length, 3);
  const damaged = P.parseState(JSON.stringify({ lists: [{ id: 'x', name: 'x', tracks: [{ url: '/folders-old/track/3', browsePath: { folders: [3], file: 'a' } }] }] }));
  assert.deepEqual(damaged.lists[0].tracks[0], { title: '', artist: '', album: '', url: '/folders-old/track/3' }, 'a damaged path is left out, the entry kept');

  const availability = (served, canLocate) => P.resolveTracks(list, new Map(), { served: () => served, canLocate: () => canLocate })
    .map((t) => (t.available ? 'plays' : P.unavailableText(t)));
  assert.deepEqual(availability(undefined, false), ['plays', 'plays', 'plays'], 'shown as playable until the player answers');
  assert.deepEqual(availability(true, false), ['plays', 'plays', 'plays']);
  assert.deepEqual(availability(false, false), ['Browse “Music” in Folders to play it', 'Browsed before Quillmere restarted: add it again', 'plays']);
  assert.deepEqual(availability(false, true), ['plays', 'Browsed before Quillmere restarted: add it again', 'plays']);
  assert.equal(P.resolveTracks(list, new Map(), { served: () => true, canLocate: () => false })[0].source, 'folder');

  // After a restart the registry knows only what the new choice listed.
  const tree = {
    ROOT: { directories: [{ id: 'D1', name: 'Blue Album' }, { id: 'D2', name: 'Other' }], files: [] },
    D1: { directories: [], files: [{ name: '01 Morning.mp3', url: '/folders-new/track/9' }] },
  };
  const sent = [];
  const bridge = { post: async (_, body) => { sent.push(body); if (body.action === 'choose') return { id: 'ROOT', name: 'Music' }; if (!tree[body.id]) throw new Error('Choose a folder first.'); return tree[body.id]; } };
  const browser = new F.FolderBrowser(bridge);
  assert.equal(browser.canLocate(list.tracks[0].browsePath), false);
  assert.equal(await browser.locate(list.tracks[0].browsePath), null, 'nothing chosen: nothing to walk');
  await browser.choose();
  sent.length = 0;
  const listings = new Map();
  assert.equal(await browser.locate(list.tracks[0].browsePath, listings), '/folders-new/track/9');
  assert.equal(browser.knownServed('/folders-new/track/9'), true);
  assert.equal(await browser.locate({ folders: ['Music', 'Blue Album'], file: 'gone.mp3' }, listings), null);
  assert.equal(await browser.locate({ folders: ['Music', 'Missing'], file: 'x.mp3' }, listings), null);
  assert.deepEqual(sent, [{ action: 'list', id: 'ROOT' }, { action: 'list', id: 'D1' }], 'one pass lists each folder once');
  // The chosen folder may be one of the lower folders of the stored path.
  const lower = new F.FolderBrowser({ post: async (_, body) => (body.action === 'choose' ? { id: 'D1', name: 'Blue Album' } : tree[body.id]) });
  await lower.choose();
  assert.equal(await lower.locate(list.tracks[0].browsePath), '/folders-new/track/9');

  state = P.replaceUrl(state, 'p1', 0, '/folders-old/track/1', '/folders-new/track/9');
  assert.equal(state.lists[0].tracks[0].url, '/folders-new/track/9');
  assert.equal(P.replaceUrl(state, 'p1', 0, '/folders-old/track/1', '/elsewhere').lists[0].tracks[0].url, '/folders-new/track/9',
    'an entry that changed meanwhile is left alone');
  assert.deepEqual(state.lists[0].tracks[0].browsePath, list.tracks[0].browsePath);
});
