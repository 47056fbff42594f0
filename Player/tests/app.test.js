'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const A = require('../app.js');
const F = require('../folder-browser.js');
const D = require('../audio-display.js');
const L = require('../lyrics.js');

const snapshot = {
  folders: [
    { id: 'F1', name: 'Music', path: '/m', count: 3, unavailable: false },
    { id: 'F2', name: 'Rips', path: '/r', count: 2, unavailable: true },
  ],
  tracks: [
    { id: '1', url: '/library-r/track/1', title: 'Zebra', artist: 'Émile', album: 'B', duration: 10.5, artwork: '/library-r/art/x' },
    { id: '2', url: '/library-r/track/2', title: 'apple', artist: 'emile', album: 'A' },
    { id: '3', url: '/library-r/track/3', title: 'Track 10', artist: 'Cleo', album: 'C', duplicateOf: '1' },
    { id: '4', url: '/library-r/track/4', title: 'Track 9', artist: 'Cleo', album: 'C', duration: 'long' },
    { id: '4', url: '/library-r/track/dup', title: 'same id again', artist: '', album: '' },
    { url: 'no id' },
  ],
  duplicatesHidden: true,
  refreshHours: 3,
  notice: 'Some folders couldn’t be refreshed. Their saved tracks are still listed.',
};

test('snapshots are read defensively', () => {
  const s = A.parseSnapshot(JSON.parse(JSON.stringify(snapshot)));
  assert.deepEqual(s.tracks.map((t) => t.id), ['1', '2', '3', '4']);
  assert.equal(s.tracks[3].duration, undefined);
  assert.equal(s.tracks[0].artwork, '/library-r/art/x');
  assert.equal(s.refreshHours, 0);
  assert.equal(s.folders[1].unavailable, true);
  assert.equal(s.notice, snapshot.notice);
  const empty = A.parseSnapshot({ folders: [], tracks: [], duplicatesHidden: false, refreshHours: 8 });
  assert.deepEqual(empty, { folders: [], tracks: [], duplicatesHidden: false, refreshHours: 8, notice: '' });
  assert.deepEqual(A.parseSnapshot('garbage').tracks, []);
});

test('visible tracks: duplicates, folders, search and sorting', () => {
  const s = A.parseSnapshot(snapshot);
  const ids = (options) => A.visibleTracks(s, options).map((t) => t.id);
  assert.deepEqual(ids({ sort: 'title' }), ['2', '4', '1']);
  assert.deepEqual(ids({ sort: 'artist' }), ['4', '2', '1']);
  assert.deepEqual(ids({ query: 'emile', sort: 'none' }), ['1', '2'], 'search ignores case and accents');
  assert.deepEqual(ids({ query: 'cleo 9', sort: 'none' }), ['4']);
  assert.deepEqual(ids({ folderId: 'F2', sort: 'none' }), ['4']);
  assert.deepEqual(ids({ folderId: 'nope' }), []);
  assert.deepEqual(A.visibleTracks({ ...s, duplicatesHidden: false }, { sort: 'title' }).map((t) => t.id), ['2', '4', '3', '1']);
});

test('only the rows in view are drawn', () => {
  // [scrollTop, viewport, count, expected]
  const cases = [
    [0, 460, 100000, { start: 0, end: 16 }],
    [46 * 5000, 460, 100000, { start: 4994, end: 5016 }],
    [46 * 99999, 460, 100000, { start: 99993, end: 100000 }],
    [0, 460, 0, { start: 0, end: 0 }],
  ];
  for (const [top, height, count, expected] of cases) assert.deepEqual(A.visibleRange(top, height, 46, count), expected);
});

test('progress, counts and mini height', () => {
  assert.deepEqual(A.progressText('Music', 5, -1), { text: 'Scanning Music… 5 files', fraction: null });
  assert.deepEqual(A.progressText('Music', 5, 20), { text: 'Scanning Music… 5 of 20', fraction: 0.25 });
  assert.equal(A.duplicateProgressText(3, 0).fraction, 1);
  assert.equal(A.countLabel(1, 1), '1 track');
  assert.equal(A.countLabel(2, 1200), '2 of 1,200 tracks');
  for (const [h, expected] of [[50, 90], [143.2, 144], [500, 220], [NaN, 160]]) assert.equal(A.clampMiniHeight(h), expected);
});

test('library hooks keep the latest state for the view', () => {
  const win = {};
  A.installLibraryHooks(win);
  const changes = [];
  A.libraryState.listeners.push((change) => changes.push(change));
  win.quillmereLibrary.beginRefresh();
  win.quillmereLibrary.progress('Music', 2, -1);
  assert.equal(A.libraryState.progress.text, 'Scanning Music… 2 files');
  win.quillmereLibrary.duplicateProgress(1, 4);
  assert.equal(A.libraryState.progress.fraction, 0.25);
  win.quillmereLibrary.fail('The library folder couldn’t be read.');
  assert.equal(A.libraryState.error, 'The library folder couldn’t be read.');
  win.quillmereLibrary.update(JSON.parse(JSON.stringify(snapshot)));
  assert.equal(A.libraryState.snapshot.tracks.length, 4);
  assert.equal(A.libraryState.error, '');
  assert.equal(A.libraryState.progress, null);
  assert.deepEqual(changes, ['progress', 'progress', 'progress', 'fail', 'update']);
});

test('folder browser listings and its bridge conversation', async () => {
  const listing = F.parseListing({
    directories: [{ id: 'B', name: 'disc 10' }, { id: 'A', name: 'Disc 2' }, { name: 'no id' }],
    files: [{ name: '10 - Ten.flac', url: '/folders-x/track/2' }, { name: '02. Two.MP3', url: '/folders-x/track/1' }],
  });
  assert.deepEqual(listing.directories.map((d) => d.id), ['A', 'B']);
  assert.deepEqual(F.tracksFromFiles(listing.files, 'Rips').map((t) => [t.title, t.album]), [['Two', 'Rips'], ['Ten', 'Rips']]);
  assert.throws(() => F.parseListing(null));

  const replies = {
    choose: [{ id: 'ROOT', name: 'Music' }, null],
    list: [{ directories: [{ id: 'SUB', name: 'Sub' }], files: [] }, { directories: [], files: [{ name: 'a.ogg', url: '/folders-x/track/a' }] }],
  };
  const sent = [];
  const bridge = { post: async (name, body) => { sent.push([name, body]); return replies[body.action].shift(); } };
  const browser = new F.FolderBrowser(bridge);
  await browser.choose();
  await browser.open(browser.listing.directories[0]);
  assert.deepEqual(browser.trail.map((f) => f.id), ['ROOT', 'SUB']);
  assert.equal(browser.tracks()[0].url, '/folders-x/track/a');
  await browser.choose();
  assert.equal(browser.folder.id, 'SUB', 'a cancelled choice keeps the folder');
  assert.deepEqual(sent.map(([, b]) => b), [{ action: 'choose' }, { action: 'list', id: 'ROOT' }, { action: 'list', id: 'SUB' }, { action: 'choose' }]);

  const picture = new Uint8Array([255, 216, 255]);
  assert.deepEqual(F.tagsFromMetadata({ common: { title: ' T ', artist: '', album: 'Al', picture: [{ data: picture, format: 'image/png' }] }, format: { duration: 3.5 } }),
    { title: 'T', album: 'Al', duration: 3.5, picture: { data: picture, format: 'image/png' } });
  assert.deepEqual(F.tagsFromMetadata({}), {});

  const failing = new F.FolderBrowser({ post: async (_, body) => { if (body.action === 'choose') return { id: 'R', name: 'R' }; throw new Error('Couldn’t open this folder.'); } });
  await failing.choose();
  assert.equal(failing.error, 'Couldn’t open this folder.');
  assert.deepEqual(failing.tracks(), []);
});

test('spectrum analysis finds a tone in its own band', () => {
  const rate = 44100;
  const tone = new Float32Array(4096).map((_, i) => 0.5 * Math.sin((2 * Math.PI * 1000 * i) / rate));
  const bars = D.barsFromSamples(tone, 24, rate);
  const loudest = bars.indexOf(Math.max(...bars));
  const edges = D.bandEdges(24);
  assert.ok(edges[loudest] <= 1000 && 1000 <= edges[loudest + 1]);
  assert.ok(bars[loudest] > 0.85 && bars[0] < 0.3);
  assert.ok(Math.abs(D.rmsLevel(tone) - D.levelToUnit(0.5)) < 0.01);
  const window = { sampleRate: 1000, start: 10, samples: new Float32Array(2000) };
  assert.equal(D.sliceForTime(window, 9.9), null);
  assert.equal(D.sliceForTime(window, 12.5), null);
  assert.equal(D.sliceForTime(window, 11, 500).length, 500);
  assert.deepEqual(D.decay([1, 0.5], [0.2, 0.9], 0.1).map((v) => +v.toFixed(2)), [0.9, 0.9]);
});

test('lyrics come from plain or synchronised tags', () => {
  assert.equal(L.lyricsFromMetadata({ common: { lyrics: [{ text: ' Line one\nLine two ' }] } }), 'Line one\nLine two');
  assert.equal(L.lyricsFromMetadata({ common: { lyrics: [{ syncText: [{ text: 'a' }, { text: 'b' }] }] } }), 'a\nb');
  assert.equal(L.lyricsFromMetadata({ common: {} }), '');
  assert.equal(L.parseNowPlaying('{"url": 5}'), null);
  assert.deepEqual(L.parseNowPlaying('{"url":"/u","title":"T"}'), { url: '/u', title: 'T', artist: '', album: '' });
});
