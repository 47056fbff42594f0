'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const D = require('../radio-directory.js');
const Sound = require('../radio-equalizer.js');
const R = require('../radio-streams.js');

class MemoryStorage {
  constructor() { this.items = new Map(); }
  getItem(key) { return this.items.has(key) ? this.items.get(key) : null; }
  setItem(key, value) { this.items.set(key, String(value)); }
}

test('stations are added, edited, reordered and removed, and survive a reload', () => {
  const storage = new MemoryStorage();
  let directory = D.load(storage);
  directory = D.addStation(directory, '  Blue   FM ', 'http://radio.example/blue').directory;
  directory = D.addStation(directory, 'Night', 'https://night.example:8443/live.mp3?x=1').directory;
  directory = D.addStation(directory, 'Third', 'http://third.example/').directory;
  assert.deepEqual(directory.stations.map((s) => [s.id, s.name]), [[1, 'Blue FM'], [2, 'Night'], [3, 'Third']]);
  directory = D.moveStation(directory, 3, -1);
  assert.equal(D.moveStation(directory, 1, -1), directory, 'the first stays first');
  directory = D.editStation(directory, 2, 'Night Owl', 'https://night.example/owl').directory;
  directory = D.removeStation(directory, 1);
  directory = D.addStation(directory, 'Fourth', 'http://fourth.example/').directory;
  assert.ok(D.save(storage, directory));
  const reloaded = D.load(storage);
  assert.deepEqual(reloaded, directory);
  assert.deepEqual(reloaded.stations.map((s) => [s.id, s.name, s.url]),
    [[3, 'Third', 'http://third.example/'], [2, 'Night Owl', 'https://night.example/owl'], [4, 'Fourth', 'http://fourth.example/']]);
  assert.equal(reloaded.nextId, 5, 'a removed id is never reused');
});

test('a station needs a name and an http or https link without credentials', () => {
  const cases = [
    ['', 'http://a.example/', 'Give the station a name.'],
    ['A', '   ', 'Paste the station’s stream link.'],
    ['A', 'radio.example/stream', 'This isn’t a web link. Stream links begin with http:// or https://.'],
    ['A', 'ftp://radio.example/stream', 'Only http:// and https:// stream links can be played.'],
    ['A', 'http://user:secret@radio.example/', 'Stream links with a user name or password can’t be played.'],
    ['A', `http://radio.example/${'x'.repeat(4100)}`, 'This stream link is too long.'],
  ];
  for (const [name, url, error] of cases) assert.equal(D.checkStation(name, url).error, error, url.slice(0, 40));
  const before = D.emptyDirectory();
  const refused = D.addStation(before, 'A', 'ftp://x/');
  assert.equal(refused.directory, before);
});

test('stored stations that are damaged are left out, the rest kept', () => {
  const storage = new MemoryStorage();
  storage.setItem(D.STORAGE_KEY, JSON.stringify({ nextId: 2, stations: [
    { id: 7, name: 'Kept', url: 'http://kept.example/' }, { id: 7, name: 'Same id', url: 'http://x.example/' },
    { id: 'x', name: 'Bad id', url: 'http://x.example/' }, { id: 8, name: 'Bad link', url: 'javascript:alert(1)' }, null,
  ] }));
  const loaded = D.load(storage);
  assert.deepEqual(loaded.stations, [{ id: 7, name: 'Kept', url: 'http://kept.example/' }]);
  assert.equal(loaded.nextId, 8);
  storage.setItem(D.STORAGE_KEY, '{not json');
  assert.deepEqual(D.load(storage), D.emptyDirectory());
});

test('a stream passes the equalizer only when its server allows cross-origin reading', async () => {
  const answering = (response) => async (url, options) => {
    assert.equal(options.mode, 'cors');
    assert.equal(options.credentials, 'omit');
    return response;
  };
  assert.equal(await Sound.soundPath('http://a/', answering({ ok: true })), 'equalized');
  assert.equal(await Sound.soundPath('http://a/', answering({ ok: false, status: 404 })), 'direct');
  assert.equal(await Sound.soundPath('http://a/', async () => { throw new TypeError('Load failed'); }), 'direct');
  assert.equal(await Sound.soundPath('http://a/', undefined), 'direct');
  // A server that never answers: the check gives up at its limit.
  let aborted = false;
  const hanging = (url, { signal }) => new Promise((_, reject) => signal.addEventListener('abort', () => {
    aborted = true;
    reject(new Error('aborted'));
  }));
  assert.equal(await Sound.soundPath('http://a/', hanging, { limitMs: 10 }), 'direct');
  assert.ok(aborted);
  const track = R.stationTrack({ id: 3, name: 'Blue', url: 'http://a/' }, 'direct');
  assert.deepEqual([track.stream, track.direct, track.stationId, track.title], [true, true, 3, 'Blue']);
  assert.equal(R.stationTrack({ id: 3, name: 'Blue', url: 'http://a/' }, 'equalized').direct, false);
});

test('a pasted video link gives its id', () => {
  const id = 'dQw4w9WgXcQ';
  for (const link of [id, `https://www.youtube.com/watch?v=${id}&t=30`, `https://youtu.be/${id}?si=x`, ` https://m.youtube.com/watch?v=${id} `,
    `https://www.youtube.com/embed/${id}`, `https://www.youtube.com/shorts/${id}`, `https://www.youtube-nocookie.com/embed/${id}`,
    `http://youtube.com/live/${id}`]) {
    assert.equal(R.videoIdFromLink(link), id, link);
  }
  for (const link of ['', 'dQw4w9WgXc', 'dQw4w9WgXcQQ', 'dQw4w9+gXcQ', `https://vimeo.com/${id}`, `https://www.youtube.com/watch?v=${id}x`,
    `javascript:alert('${id}')`, `https://evil.example/watch?v=${id}`, `https://www.youtube.com/user/${id}`]) {
    assert.equal(R.videoIdFromLink(link), null, link);
  }
});

test('the overlay is told where the frame is, and events read as states', () => {
  const frame = { left: 10, top: 200, width: 380, height: 213.75 };
  const viewport = { left: 0, top: 150, width: 400, height: 400 };
  const token = 'b0c6d9d4-5bd3-4c43-9b67-2bd3ea0b6a9c';
  assert.deepEqual(R.overlayMessage('load', token, 'dQw4w9WgXcQ', frame, viewport, true),
    { action: 'load', token, id: 'dQw4w9WgXcQ', visible: true, rect: [10, 200, 380, 213.75], viewport: [0, 150, 400, 400] });
  assert.deepEqual(R.overlayMessage('layout', token, 'dQw4w9WgXcQ', frame, viewport, false),
    { action: 'layout', token, visible: false, rect: [10, 200, 380, 213.75], viewport: [0, 150, 400, 400] });
  assert.deepEqual(R.overlayMessage('clear', token), { action: 'clear', token });
  assert.equal(R.videoStateText({ token, state: 1 }), 'Playing');
  assert.equal(R.videoStateText({ token, state: 2 }), 'Paused');
  assert.equal(R.videoStateText({ token, error: 150 }), 'The owner of this video doesn’t allow it to be played in other apps.');
  assert.equal(R.videoStateText({ token, error: 999 }), 'The video couldn’t be played.');
  const made = R.randomToken({ getRandomValues: (bytes) => bytes.fill(0xab) });
  assert.match(made, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
});
