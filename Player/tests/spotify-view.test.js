'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const S = require('../spotify-remote.js');
const { fakeWindow } = require('./fake-window.js');

const id = (letter) => letter.repeat(22);

test('rows keep what the view needs and drop what is not a row', () => {
  assert.deepEqual(S.readRow({ id: id('a'), kind: 'album', title: 'A', artist: 'B', album: '', duration: 0, position: 3,
    playable: true, artwork: 'https://i.scdn.co/image/x', year: '1999' }),
  { id: id('a'), kind: 'album', title: 'A', artist: 'B', album: '', duration: 0, position: 3, playable: true, albumId: '',
    artwork: 'https://i.scdn.co/image/x', year: '1999' });
  for (const odd of [null, 'row', { id: 'short', kind: 'track' }, { id: id('a') }]) assert.equal(S.readRow(odd), null);
  assert.equal(S.rowSubtitle({ kind: 'track', artist: 'Queen', album: 'Jazz' }), 'Queen · Jazz');
  assert.equal(S.rowSubtitle({ kind: 'album', artist: 'Queen', year: '1978' }), 'Queen · 1978');
  assert.equal(S.rowSubtitle({ kind: 'playlist', artist: 'Spotify' }), 'Playlist · Spotify');
  assert.equal(S.formatMs(207959), '3:27');
  assert.equal(S.formatMs(3723000), '1:02:03');
});

test('a listing pages on from the offset Spotify gives and stops when it does not move on', () => {
  const pager = new S.BrowsePager({ view: 'songs' });
  assert.deepEqual(pager.next(), { view: 'songs', offset: 0 });
  assert.equal(pager.next(), null, 'one page at a time');
  pager.accept({ rows: [{ id: id('a'), kind: 'track', position: 0 }, { id: 'bad' }], nextOffset: 50 });
  assert.equal(pager.rows.length, 1);
  assert.deepEqual(pager.next(), { view: 'songs', offset: 50 });
  pager.accept({ rows: [], nextOffset: 50 });
  assert.equal(pager.done, true, 'an offset that does not move on ends the list');
  assert.equal(pager.next(), null);

  const endless = new S.BrowsePager({ view: 'songs' });
  for (let page = 0; page < S.MAX_PAGES + 5; page += 1) {
    if (!endless.next()) break;
    endless.accept({ rows: [], nextOffset: (page + 1) * 50 });
  }
  assert.equal(endless.pages, S.MAX_PAGES, 'no list is loaded without end');
});

test('playing a row plays its album or playlist from its place, or the songs after it', () => {
  const rows = [0, 1, 2].map((n) => ({ id: id('abc'[n]), kind: 'track', position: n, playable: n !== 1 }));
  assert.deepEqual(S.selectionFor(rows[0], { view: 'playlist', id: id('p') }, rows),
    { kind: 'playlist', context: id('p'), position: 0, id: id('a') });
  assert.deepEqual(S.selectionFor(rows[2], { view: 'album', id: id('q') }, rows),
    { kind: 'album', context: id('q'), position: 2, id: id('c') });
  assert.deepEqual(S.selectionFor(rows[0], { view: 'songs' }, rows), { id: id('a'), sequence: `${id('a')},${id('c')}` },
    'songs Spotify cannot play are left out');
  assert.deepEqual(S.selectionFor({ id: id('z'), kind: 'album' }, { view: 'search' }, []), { kind: 'album', context: id('z') });
  const many = Array.from({ length: 60 }, (_, n) => ({ id: `${String(n).padStart(2, '0')}${'x'.repeat(20)}`, kind: 'track', position: n, playable: true }));
  assert.equal(S.selectionFor(many[0], { view: 'search' }, many).sequence.split(',').length, 50);
});

test('likes are asked about forty at a time, for songs and albums only', () => {
  assert.equal(S.likedUri({ kind: 'track', id: id('a') }), `spotify:track:${id('a')}`);
  assert.equal(S.likedUri({ kind: 'playlist', id: id('a') }), '');
  const uris = Array.from({ length: 85 }, (_, n) => `spotify:track:${n}`);
  assert.deepEqual(S.likeQuestions(uris).map((q) => q.length), [40, 40, 5]);
  assert.deepEqual(['off', 'context', 'track', 'odd'].map(S.nextRepeat), ['context', 'track', 'off', 'off']);
});

test('a pasted link gives its playlist id; anything else goes for the program to refuse', () => {
  const playlist = '37i9dQZF1DXcBWIGoYBM5M';
  for (const link of [playlist, ` ${playlist} `, `https://open.spotify.com/playlist/${playlist}?si=abc`,
    `https://open.spotify.com/intl-de/playlist/${playlist}`, `spotify:playlist:${playlist}`,
    `spotify:user:someone:playlist:${playlist}`]) {
    assert.equal(S.playlistIdFromLink(link), playlist, link);
  }
  assert.equal(S.playlistIdFromLink('https://example.com/playlist/37i9dQZF1DXcBWIGoYBM5M'), 'https://example.com/playlist/37i9dQZF1DXcBWIGoYBM5M');
  assert.equal(S.playlistIdFromLink(`https://open.spotify.com/album/${playlist}`), `https://open.spotify.com/album/${playlist}`);
});

test('the devices are Spotify’s list, with the program itself offered until Spotify lists it', () => {
  const reply = { devices: [{ id: 'phone', name: 'Phone', type: 'Smartphone', is_active: true }, { name: 'no id' }] };
  const choices = S.deviceChoices(reply, '');
  assert.deepEqual(choices.map((c) => c.id), ['phone', S.LOCAL_DEVICE]);
  assert.equal(choices[0].active, true);
  const listed = S.deviceChoices({ devices: [...reply.devices, { id: 'qm-1', name: 'Quillmere', type: 'Computer' }] }, 'qm-1');
  assert.deepEqual(listed.map((c) => [c.id, c.local]), [['phone', false], ['qm-1', true]]);
  assert.deepEqual(S.deviceChoices(null, '').map((c) => c.id), [S.LOCAL_DEVICE]);
  assert.deepEqual(S.deviceChoices(reply, 'qm-1').map((c) => c.id), ['phone', 'qm-1'], 'running, not listed yet');
});

test('the now-playing bar reads Spotify’s player state and moves on while it plays', () => {
  const state = {
    device: { id: 'phone', name: 'Phone', volume_percent: 40 },
    shuffle_state: true, repeat_state: 'context', is_playing: true, progress_ms: 10000,
    item: { id: id('t'), type: 'track', name: 'Song', duration_ms: 200000, artists: [{ name: 'A' }, { name: 'B' }],
      album: { images: [{ url: 'big', width: 640 }, { url: 'mid', width: 300 }] } },
  };
  const now = S.nowPlaying(state, 1500);
  assert.deepEqual([now.title, now.artist, now.artwork, now.position, now.duration, now.playing, now.shuffle, now.repeat,
    now.device, now.volume], ['Song', 'A, B', 'mid', 11500, 200000, true, true, 'context', 'phone', 40]);
  assert.equal(S.nowPlaying({ ...state, is_playing: false }, 1500).position, 10000, 'paused: it stays');
  assert.equal(S.nowPlaying({ ...state, progress_ms: 199000 }, 5000).position, 200000, 'never past the end');
  assert.equal(S.nowPlaying(null), null);
  assert.equal(S.nowPlaying({ device: {} }).title, '');
});

test('imported songs find the library’s tracks by title and artist, the album deciding', () => {
  const library = [
    { id: 1, title: 'Bohemian Rhapsody', artist: 'Queen', album: 'Greatest Hits' },
    { id: 2, title: 'Bohemian Rhapsody - Remastered 2011', artist: 'Queen', album: 'A Night at the Opera' },
    { id: 3, title: 'Señorita', artist: 'Shawn Mendes & Camila Cabello', album: 'Señorita' },
    { id: 4, title: 'Give Me Everything (feat. Ne-Yo)', artist: 'Pitbull', album: 'Planet Pit' },
    { id: 5, title: 'Yesterday', artist: 'The Beatles', album: 'Help!' },
  ];
  const songs = [
    { title: 'Bohemian Rhapsody', artist: 'Queen', album: 'A Night at the Opera' },
    { title: 'Senorita', artist: 'Shawn Mendes', album: '' },
    { title: 'Give Me Everything', artist: 'Pitbull', album: 'Planet Pit' },
    { title: 'Yesterday', artist: 'Boyz II Men', album: '' },
    { title: 'Not Here', artist: 'Nobody', album: '' },
  ];
  const { matched, missing } = S.matchSongs(songs, library);
  assert.deepEqual(matched.map((t) => t.id), [2, 3, 4]);
  assert.deepEqual(missing.map((s) => s.title), ['Yesterday', 'Not Here']);
  assert.equal(S.importSummary('Mix', 3, 2), 'Imported “Mix”: 3 songs; 2 not in your library.');
  assert.equal(S.importSummary('Mix', 1, 0), 'Imported “Mix”: 1 song.');
  assert.equal(S.importSummary('Mix', 0, 4), 'None of the songs of “Mix” are in your library.');
});

test('every failure of the playback page has a sentence; other events have none', () => {
  for (const event of ['initialization_error', 'authentication_error', 'account_error', 'playback_error', 'autoplay_failed', 'connection_failed']) {
    assert.match(S.playerEventText(event), /\.$/, event);
  }
  assert.match(S.playerEventText('initialization_error'), /Widevine/);
  assert.equal(S.playerEventText('ready'), '');
});

test('a minimised window neither asks Spotify for the state nor ticks, and asks at once when it returns', async () => {
  const { win, timers, intervals, setHidden } = fakeWindow();
  const asked = [];
  const remote = {
    async call(name) {
      asked.push(name);
      if (name === 'state') return { is_playing: true, progress_ms: 1000, item: { id: id('a'), name: 'Song', duration_ms: 200000 } };
      return [];
    },
  };
  const settings = { loaded: true, config: { connected: true }, listeners: [], refresh() {} };
  const view = new S.SpotifyView({ win, remote, settings });
  const stateTimers = () => [...timers.entries()].filter(([, t]) => t.fn.toString().includes('readState'));
  const runStatePoll = async () => {
    const [[timer, { fn }]] = stateTimers();
    timers.delete(timer);
    fn();
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  };
  view.onShown();
  await runStatePoll();
  assert.equal(asked.filter((name) => name === 'state').length, 1);
  assert.equal(intervals.size, 1, 'the position ticks while Spotify plays in a shown window');
  assert.equal(stateTimers().length, 1, 'and the state is asked for again later');

  setHidden(true);
  assert.equal(intervals.size, 0, 'minimised: no tick');
  assert.equal(stateTimers().length, 0, 'minimised: no poll');
  view.renderNow();
  assert.equal(intervals.size, 0, 'a render while minimised starts no tick');

  setHidden(false);
  assert.equal(stateTimers().length, 1);
  assert.equal(stateTimers()[0][1].ms, 0, 'back: the state is asked for at once');
  await runStatePoll();
  assert.equal(intervals.size, 1);
});
