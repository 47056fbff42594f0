'use strict';
// The cast view's logic: how replies are read, what bodies it sends (strings
// only), one command at a time, uploads in chunks, and where each error shows.
const test = require('node:test');
const assert = require('node:assert/strict');
const C = require('../chromecast.js');
const { fakeWindow } = require('./fake-window.js');

// A bridge the test answers: by action, a value, an Error, or a promise.
function fakeBridge(answers = {}) {
  const sent = [];
  return {
    sent,
    post(name, body) {
      assert.equal(name, 'chromecast');
      sent.push(body);
      for (const value of Object.values(body)) assert.equal(typeof value, 'string', JSON.stringify(body));
      const answer = typeof answers[body.action] === 'function' ? answers[body.action](body) : answers[body.action];
      if (answer instanceof Error) return Promise.reject(answer);
      return Promise.resolve(answer === undefined ? true : answer);
    },
  };
}

// Timers that run only when the test says.
function manualTimers() {
  let next = 1;
  const pending = new Map();
  return {
    setTimeout(fn, ms) { pending.set(next, { fn, ms }); return next++; },
    clearTimeout(id) { pending.delete(id); },
    async fire() {
      const due = [...pending.values()];
      pending.clear();
      for (const { fn } of due) await fn();
    },
    get count() { return pending.size; },
  };
}

const connected = (extra = {}) => ({
  connected: true, device: 'Kitchen', id: 'kitchen', track: null, state: 'READY', reason: '', position: 0,
  duration: null, volume: 0.5, muted: false, ...extra,
});

test('replies are read defensively into one status shape', () => {
  assert.deepEqual(C.parseStatus({ connected: false }), { connected: false, error: '' });
  assert.deepEqual(C.parseStatus({ connected: false, error: 'The connection to Kitchen was lost.' }).error, 'The connection to Kitchen was lost.');
  assert.deepEqual(C.parseStatus(null), { connected: false, error: '' });
  const s = C.parseStatus(connected({ position: 'x', duration: 212.5, track: 'T' }));
  assert.equal(s.position, 0);
  assert.equal(s.duration, 212.5);
  assert.equal(s.track, 'T');
  assert.deepEqual(C.parseDevices({ devices: [{ id: 'a', name: 'Lounge' }, { id: 3 }], error: '' }),
    { devices: [{ id: 'a', name: 'Lounge' }], error: '' });
  const labels = [['PLAYING', '', 'Playing'], ['IDLE', 'FINISHED', 'Finished'], ['IDLE', 'ERROR', 'Couldn’t play'],
    ['ERROR', '', 'Couldn’t play'], ['READY', '', 'Ready'], ['IDLE', 'CANCELLED', 'Stopped'], ['SHUFFLING', '', 'Shuffling']];
  for (const [state, reason, label] of labels) assert.equal(C.stateLabel(C.parseStatus(connected({ state, reason }))), label);
});

test('the position moves only while playing and stops at the duration', () => {
  const playing = C.parseStatus(connected({ state: 'PLAYING', position: 10, duration: 12 }));
  assert.equal(C.estimatePosition(playing, 1000, 2500), 11.5);
  assert.equal(C.estimatePosition(playing, 1000, 9000), 12);
  const paused = C.parseStatus(connected({ state: 'PAUSED', position: 10 }));
  assert.equal(C.estimatePosition(paused, 1000, 9000), 10);
});

test('load bodies carry strings only and leave out what is unknown', () => {
  assert.deepEqual(C.loadBody({ track: 'T', url: '/library-x/track/1', title: 'Morning', artist: 'Nina', album: '', duration: 212.5, position: 0 }),
    { action: 'load', track: 'T', autoplay: 'true', url: '/library-x/track/1', duration: '212.5', title: 'Morning', artist: 'Nina' });
  assert.deepEqual(C.loadBody({ track: 'T', file: 'UP', live: true, autoplay: false, duration: NaN, position: 3.5 }),
    { action: 'load', track: 'T', autoplay: 'false', file: 'UP', live: 'true', position: '3.5' });
  assert.equal(C.trackItem({ url: 'u', fileName: 'a.flac', title: '' }, 2).title, 'a.flac');
  assert.equal(C.linkProblem(''), 'Enter the address of a stream or an audio file.');
  assert.equal(C.linkProblem('radio.example/a'), 'Enter a full link that starts with http:// or https://.');
  assert.equal(C.linkProblem('ftp://radio.example/a'), 'Enter a full link that starts with http:// or https://.');
  assert.equal(C.linkProblem(' https://radio.example/a.mp3 '), '');
  assert.equal(C.linkTitle('https://radio.example/live/Jazz%20FM.aac'), 'Jazz FM.aac');
  assert.equal(C.linkTitle('https://radio.example/'), 'radio.example');
  assert.equal(C.fileExtension('Song.Name.FLAC'), 'flac');
  assert.equal(C.fileExtension('noext'), '');
  assert.match(C.newTrackId(), /^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$/);
  const fallback = C.newTrackId({ getRandomValues: (bytes) => bytes.fill(0xff) });
  assert.equal(fallback, 'FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF');
});

test('files go in chunks the bridge accepts, base64 without loss', () => {
  assert.equal(Math.ceil((C.CHUNK_BYTES * 4) / 3), 699048);
  assert.deepEqual(C.chunkRanges(10, 4), [[0, 4], [4, 8], [8, 10]]);
  assert.deepEqual(C.chunkRanges(0), []);
  const bytes = new Uint8Array(100000).map((_, i) => (i * 7919) & 255);
  assert.deepEqual(Buffer.from(C.bytesToBase64(bytes), 'base64'), Buffer.from(bytes));
});

test('connecting, polling and the errors of each part', async () => {
  const timers = manualTimers();
  let status = { connected: false };
  const bridge = fakeBridge({
    devices: { devices: [{ id: 'kitchen', name: 'Kitchen' }], error: '' },
    connect: (body) => (body.id === 'kitchen' ? (status = connected()) : new Error('This Chromecast is no longer available.')),
    status: () => status,
    play: new Error('Select a track to play on this Chromecast.'),
  });
  const cast = new C.CastController({ bridge, timers });
  cast.setBrowsing(true);
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(bridge.sent.map((b) => b.action), ['discover', 'devices']);
  assert.equal(cast.devices.length, 1);
  await timers.fire();
  assert.equal(bridge.sent.at(-1).action, 'devices', 'the list is polled while browsing');

  assert.equal(await cast.connect('gone'), false);
  assert.equal(cast.errors.receivers, 'This Chromecast is no longer available.');
  assert.equal(await cast.connect('kitchen'), true);
  assert.equal(cast.errors.receivers, '');
  assert.equal(cast.status.device, 'Kitchen');
  assert.equal(bridge.sent.at(-1).action, 'stopDiscovery', 'no browse while connected');

  assert.equal(await cast.togglePlay(), false);
  assert.equal(cast.errors.playback, 'Select a track to play on this Chromecast.');
  assert.equal(cast.errors.sources, '');

  // The receiver went away: the next poll shows why, with the receivers.
  status = { connected: false, error: 'The connection to Kitchen was lost.' };
  await timers.fire();
  assert.equal(cast.status.connected, false);
  assert.equal(cast.errors.receivers, 'The connection to Kitchen was lost.');
  assert.equal(cast.errors.playback, '');
  assert.ok(bridge.sent.slice(-3).some((b) => b.action === 'discover'), 'browsing again');
});

test('one command at a time, and what each control sends', async () => {
  let release;
  const bridge = fakeBridge({
    load: () => new Promise((resolve) => { release = () => resolve(connected({ state: 'PLAYING', track: bridge.sent.at(-1).track })); }),
    volume: (body) => connected({ volume: Number(body.value) }),
    mute: (body) => connected({ muted: body.value === 'true' }),
    seek: () => connected({ state: 'PLAYING', position: 30 }),
  });
  const cast = new C.CastController({ bridge, timers: manualTimers() });
  cast.status = C.parseStatus(connected());
  const loading = cast.castLink('https://radio.example/live.aac', true);
  assert.equal(cast.working, 'load');
  assert.equal(await cast.setVolume(0.3), false, 'refused here, not sent');
  release();
  assert.equal(await loading, true);
  const load = bridge.sent.find((b) => b.action === 'load');
  assert.deepEqual({ ...load, track: 'T' }, { action: 'load', track: 'T', autoplay: 'true', url: 'https://radio.example/live.aac', live: 'true', title: 'live.aac' });
  assert.deepEqual(cast.item, { title: 'live.aac', artist: '', album: '' });
  await cast.setVolume(0.333);
  assert.deepEqual(bridge.sent.at(-1), { action: 'volume', value: '0.33' });
  await cast.toggleMute();
  assert.deepEqual(bridge.sent.at(-1), { action: 'mute', value: 'true' });
  assert.equal(cast.status.muted, true);
  await cast.toggleMute();
  assert.deepEqual(bridge.sent.at(-1), { action: 'mute', value: 'false' });
  await cast.seek(-3);
  assert.deepEqual(bridge.sent.at(-1), { action: 'seek', value: '0' });

  assert.equal(await cast.castLink('radio.example'), false);
  assert.equal(cast.errors.sources, 'Enter a full link that starts with http:// or https://.');
  assert.equal(await cast.castTrack(null), false);
  assert.equal(cast.errors.sources, 'Play a track here first, then cast it.');
});

test('an upload goes in chunks, then loads by its id; a failed chunk discards it', async () => {
  const bytes = new Uint8Array(C.CHUNK_BYTES * 2 + 10).map((_, i) => i & 255);
  const file = new Blob([bytes]);
  file.name = 'Dropped Song.WAV';
  let written = [];
  const bridge = fakeBridge({
    beginFile: 'UP-1',
    appendFile: (body) => { written.push(Buffer.from(body.data, 'base64')); return true; },
    load: (body) => connected({ state: 'PLAYING', track: body.track }),
  });
  const cast = new C.CastController({ bridge, timers: manualTimers() });
  cast.status = C.parseStatus(connected());
  const progress = [];
  cast.onChange((c) => { if (c.upload) progress.push(c.upload.sent); });
  assert.equal(await cast.castFile(file), true);
  assert.deepEqual(bridge.sent[0], { action: 'beginFile', size: String(bytes.length), ext: 'wav' });
  assert.deepEqual(Buffer.concat(written), Buffer.from(bytes));
  assert.deepEqual([...new Set(progress)], [0, C.CHUNK_BYTES, C.CHUNK_BYTES * 2, bytes.length]);
  const load = bridge.sent.at(-1);
  assert.equal(load.file, 'UP-1');
  assert.equal(cast.item.title, 'Dropped Song');

  written = [];
  const failing = fakeBridge({ beginFile: 'UP-2', appendFile: new Error('Couldn’t read this file for Chromecast.') });
  const other = new C.CastController({ bridge: failing, timers: manualTimers() });
  assert.equal(await other.castFile(file), false);
  assert.equal(other.errors.sources, 'Couldn’t read this file for Chromecast.');
  assert.deepEqual(failing.sent.at(-1), { action: 'discardFile', file: 'UP-2' });
  assert.equal(other.working, '');
  const big = { size: 536870913, name: 'huge.wav' };
  assert.equal(await other.castFile(big), false);
  assert.equal(other.errors.sources, 'Choose a supported audio file under 512 MB for Chromecast.');
});

test('the position ticker runs only while the view shows in a window that is not hidden', () => {
  const { doc, intervals, setHidden } = fakeWindow();
  const controller = new C.CastController({ bridge: fakeBridge({ status: connected({ state: 'PLAYING' }) }), timers: manualTimers() });
  const view = new C.CastView({ doc, controller, playingTrack: () => null });
  let redrawn = 0;
  const renderTime = view.renderTime.bind(view);
  view.renderTime = () => { redrawn += 1; renderTime(); };
  const steps = [
    // [what happens, intervals running after it, whether it redrew at once]
    ['show', () => view.setVisible(true), 1, true],
    ['minimise', () => setHidden(true), 0, false],
    ['minimise again', () => setHidden(true), 0, false],
    ['restore', () => setHidden(false), 1, true],
    ['leave the view', () => view.setVisible(false), 0, false],
    ['minimise and restore elsewhere', () => { setHidden(true); setHidden(false); }, 0, false],
    ['show while minimised', () => { setHidden(true); view.setVisible(true); }, 0, false],
    ['restore', () => setHidden(false), 1, true],
  ];
  for (const [what, act, running, redraws] of steps) {
    const before = redrawn;
    act();
    assert.equal(intervals.size, running, what);
    assert.equal(redrawn > before, redraws, what);
  }
  assert.equal([...intervals.values()][0].ms, 250);
});
