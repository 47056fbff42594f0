'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const vm = require('node:vm');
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

test('the folder filter shows each folder’s own tracks when folders share tracks', () => {
  const track = (id) => ({ id, url: `/library-r/track/${id}`, title: id, artist: '', album: '' });
  const folder = (id, count, alreadyListed) => ({ id, name: id, path: `/${id}`, count, unavailable: false, ...(alreadyListed ? { alreadyListed } : {}) });
  // [what, folders, listed track ids, expected ids per folder]
  const cases = [
    ['a folder, then its subfolder', [folder('M', 3), folder('Sub', 2, [1, 2]), folder('N', 1)], ['a', 'b', 'c', 'd'],
      { M: ['a', 'b', 'c'], Sub: ['b', 'c'], N: ['d'] }],
    ['a subfolder, then its parent', [folder('Sub', 2), folder('M', 3, [0, 1]), folder('N', 1)], ['b', 'c', 'a', 'd'],
      { Sub: ['b', 'c'], M: ['b', 'c', 'a'], N: ['d'] }],
    ['a file repeating an id in its own folder', [folder('M', 3, [1]), folder('N', 1)], ['a', 'b', 'd'],
      { M: ['a', 'b'], N: ['d'] }],
    ['no shared tracks, as older snapshots say', [folder('M', 2), folder('N', 1)], ['a', 'b', 'd'], { M: ['a', 'b'], N: ['d'] }],
    ['damaged positions and records are passed over', [{ count: 1 }, folder('M', 2, [-1, 'x', 99, 0.5]), folder('N', 2, [0])], ['z', 'a', 'b', 'd'],
      { M: ['a', 'b'], N: ['z', 'd'] }],
  ];
  for (const [what, folders, ids, expected] of cases) {
    const s = A.parseSnapshot({ folders, tracks: ids.map(track), duplicatesHidden: false, refreshHours: 0 });
    for (const [id, members] of Object.entries(expected)) {
      assert.deepEqual(A.visibleTracks(s, { folderId: id, sort: 'none' }).map((t) => t.id), members, `${what}: ${id}`);
    }
  }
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

test('an emptied track list says why', () => {
  // [query, folder name, sentence]
  const cases = [
    ['  zebra ', '', 'No tracks match “zebra”.'],
    ['zebra', 'Rips', 'No tracks in “Rips” match “zebra”.'],
    ['', 'Rips', '“Rips” has no tracks.'],
    ['   ', '', ''],
  ];
  for (const [query, folder, sentence] of cases) assert.equal(A.noMatchText(query, folder), sentence, JSON.stringify([query, folder]));
});

test('the wheel moves a slider by notches, and small deltas add up', () => {
  const pixel = (deltaY, deltaX = 0) => ({ deltaX, deltaY, deltaMode: 0 });
  // [rest before, event, steps, rest after]
  const cases = [
    [0, pixel(-79), 1, 0],
    [0, pixel(240), -1, 0],
    [0, { deltaX: 0, deltaY: 3, deltaMode: 1 }, -1, 0],
    [0, { deltaX: 0, deltaY: -1, deltaMode: 2 }, 1, 0],
    [0, pixel(0, 79), 1, 0],
    [30, pixel(-15), 1, 5],
    [-30, pixel(-15), 0, 15],
    [0, pixel(0), 0, 0],
  ];
  for (const [rest, event, steps, after] of cases) {
    const got = A.wheelSteps(rest, event);
    assert.deepEqual([got.steps, got.rest], [steps, after], JSON.stringify([rest, event]));
  }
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

// A worker made from the page's own source text, run in a context of its own
// as a browser runs a worker: only what the source brings is there.
class SourceWorker {
  constructor(source) {
    this.listeners = { message: [], error: [] };
    this.scope = { postMessage: (data) => setImmediate(() => this.listeners.message.forEach((l) => l({ data: structuredClone(data) }))), setTimeout };
    this.scope.self = this.scope;
    vm.runInNewContext(source, this.scope);
    this.sent = 0;
  }
  postMessage(data) {
    this.sent += 1;
    setImmediate(() => this.scope.onmessage({ data: structuredClone(data) }));
  }
  addEventListener(kind, listener) { this.listeners[kind].push(listener); }
  removeEventListener(kind, listener) { this.listeners[kind] = this.listeners[kind].filter((l) => l !== listener); }
}

function bigSnapshot(count) {
  const tracks = [];
  for (let i = 0; i < count; i += 1) {
    tracks.push({ id: `t${i}`, url: `/library-r/track/t${i}`, title: `Song ${count - i}`, artist: `Artist ${i % 7}`, album: `Álbum ${i % 13}`, duration: 1 + i });
  }
  return { folders: [{ id: 'F1', name: 'Music', path: '/m', count, unavailable: false }], tracks, duplicatesHidden: false, refreshHours: 4 };
}

test('a snapshot text is prepared whole: read, sorted three ways, searchable', () => {
  const text = JSON.stringify(snapshot);
  const prepared = A.prepareSnapshot(text);
  const plain = A.parseSnapshot(JSON.parse(text));
  assert.deepEqual(prepared.snapshot, plain);
  const byOrder = (orders, sort) => Array.from(orders[sort], (i) => prepared.snapshot.tracks[i].id);
  for (const sort of ['artist', 'album', 'title']) {
    assert.deepEqual(byOrder(prepared.orders, sort), A.visibleTracks({ ...plain, duplicatesHidden: false }, { sort }).map((t) => t.id), sort);
  }
  assert.equal(prepared.search[0], 'zebra emile b ');
  // The view's sort first, the others with the search texts when asked.
  const staged = A.prepareSnapshot(text, ['title'], true);
  assert.deepEqual(Object.keys(staged.orders), ['title']);
  staged.later.steps.forEach((step) => step());
  const later = staged.later.made;
  assert.deepEqual(Object.keys(later.orders).sort(), ['album', 'artist']);
  assert.deepEqual(byOrder(later.orders, 'album'), byOrder(prepared.orders, 'album'));
  assert.deepEqual(later.search, prepared.search);
  assert.throws(() => A.prepareSnapshot('{"folders": ['), SyntaxError);
  // Tracks cross between threads field by field and come back the same.
  assert.deepEqual(A.tracksFromColumns(A.trackColumns(plain.tracks), 0, plain.tracks.length, []), plain.tracks);
});

test('the worker made from the page source hands the snapshot back field by field', async () => {
  const worker = new SourceWorker(A.snapshotWorkerSource());
  const text = JSON.stringify(bigSnapshot(9500));
  const messages = [];
  const done = new Promise((resolve) => worker.addEventListener('message', (event) => {
    messages.push(event.data);
    if (event.data.extras || event.data.error) resolve();
  }));
  worker.postMessage({ id: 1, piece: text.slice(0, 1000) });
  worker.postMessage({ id: 1, piece: text.slice(1000) });
  worker.postMessage({ id: 2, piece: 'overtaken' });
  worker.postMessage({ id: 2, drop: true });
  worker.postMessage({ id: 1, end: true, sort: 'title' });
  await done;
  assert.ok(messages.every((m) => m.id === 1), 'the dropped update never answers');
  const expected = A.prepareSnapshot(text);
  const columns = {};
  for (const m of messages.filter((m) => m.column)) columns[m.column] = m.values;
  const { durations } = messages.find((m) => m.durations);
  assert.deepEqual(A.tracksFromColumns({ columns, durations }, 0, durations.length, []), expected.snapshot.tracks);
  const done1 = messages.find((m) => m.done);
  assert.equal(done1.done.refreshHours, 4);
  assert.deepEqual(Object.keys(done1.orders), ['title'], 'the view\'s sort comes with the tracks');
  assert.deepEqual(Array.from(done1.orders.title), Array.from(expected.orders.title));
  const { extras } = messages[messages.length - 1];
  assert.deepEqual(Array.from(extras.orders.artist), Array.from(expected.orders.artist));
  assert.deepEqual(A.unpackTexts(extras.search), expected.search);

  const failed = new Promise((resolve) => worker.addEventListener('message', (event) => { if (event.data.id === 3) resolve(event.data); }));
  worker.postMessage({ id: 3, piece: '{"tracks": [' });
  worker.postMessage({ id: 3, end: true, sort: 'artist' });
  assert.match((await failed).error, /JSON/);

  // A newer text while the other orders are still being made: those are left
  // undone, and the newer one is answered without waiting for them.
  const answers = [];
  const answered = new Promise((resolve) => worker.addEventListener('message', (event) => {
    answers.push(event.data);
    if (event.data.id === 5 && event.data.extras) resolve();
  }));
  worker.postMessage({ id: 4, piece: text });
  worker.postMessage({ id: 4, end: true, sort: 'artist' });
  worker.postMessage({ id: 5, piece: text });
  worker.postMessage({ id: 5, end: true, sort: 'album' });
  await answered;
  const kinds = (id) => answers.filter((m) => m.id === id).map((m) => (m.done ? 'done' : m.abandoned ? 'abandoned' : m.extras ? 'extras' : null)).filter(Boolean);
  assert.deepEqual(kinds(4), ['done', 'abandoned']);
  assert.deepEqual(kinds(5), ['done', 'extras']);
});

test('the update hook takes a text off the main thread and lands only the latest', async () => {
  const made = [];
  const win = {
    Blob: class { constructor(parts) { this.source = parts.join(''); } },
    URL: { createObjectURL: (blob) => blob },
    Worker: class extends SourceWorker { constructor(blob) { super(blob.source); made.push(this); } },
    setTimeout,
  };
  A.installLibraryHooks(win);
  const changes = [];
  A.libraryState.listeners.push((change) => changes.push(change));
  A.libraryState.sort = 'title';
  const first = win.quillmereLibrary.update(JSON.stringify(bigSnapshot(3)));
  const second = win.quillmereLibrary.update(JSON.stringify(bigSnapshot(25000)));
  assert.equal(changes.length, 0, 'nothing lands before the worker has answered');
  assert.equal(await first, true);
  assert.equal(await second, true);
  assert.deepEqual(changes, ['update'], 'the overtaken update never lands');
  const landed = A.libraryState.snapshot;
  assert.equal(landed.tracks.length, 25000);
  assert.equal(landed.refreshHours, 4);
  assert.deepEqual(A.visibleTracks(landed, { sort: 'title', query: 'song 24999' }).map((t) => t.id), ['t1']);
  // The other orders follow; until then the page sorts for itself, alike.
  const byAlbum = A.visibleTracks(landed, { sort: 'album' }).map((t) => t.id);
  await new Promise((resolve) => setTimeout(resolve, 50));
  assert.deepEqual(A.visibleTracks(A.parseSnapshot(bigSnapshot(25000)), { sort: 'album' }).map((t) => t.id), byAlbum);
  assert.equal(made.length, 1, 'one worker serves every update');
  await assert.rejects(win.quillmereLibrary.update('not json'), /JSON/);
  assert.equal(A.libraryState.snapshot, landed, 'a text that is no snapshot changes nothing');
  // A long text crosses in pieces of 4M characters, each posted from a task of its own.
  const before = made[0].sent;
  await win.quillmereLibrary.update(JSON.stringify(bigSnapshot(150000)));
  assert.ok(made[0].sent - before >= 4, `${made[0].sent - before} messages`);
  assert.equal(A.libraryState.snapshot.tracks.length, 150000);
  // The program's parts: all but the last through takePart, cut anywhere.
  const whole = JSON.stringify(bigSnapshot(7));
  win.quillmereLibrary.takePart(whole.slice(0, 10));
  win.quillmereLibrary.takePart(whole.slice(10, 400));
  assert.equal(await win.quillmereLibrary.update(whole.slice(400)), true);
  assert.equal(A.libraryState.snapshot.tracks.length, 7);
  // Parts of an update that never came do not stick to the next one.
  win.quillmereLibrary.takePart('{"stray');
  win.quillmereLibrary.update(bigSnapshot(2));
  assert.equal(await win.quillmereLibrary.update(JSON.stringify(bigSnapshot(3))), true);
  assert.equal(A.libraryState.snapshot.tracks.length, 3);
  A.libraryState.sort = 'artist';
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
