'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const T = require('../tidal-library.js');

const row = (id, type = 'tracks') => ({ id, type, title: `T${id}`, artist: '', album: '', artistId: '', albumId: '', artwork: '', duration: '' });

test('a listing follows cursors until the last page', () => {
  const pager = new T.Pager({ view: 'songs' });
  assert.deepEqual(pager.next(), { action: 'library', view: 'songs' });
  assert.equal(pager.next(), null, 'one request at a time');
  pager.accept({ rows: [row('1'), { id: 2 }, null, row('3')], more: 'c1' });
  assert.deepEqual(pager.rows.map((r) => r.id), ['1', '3'], 'unreadable rows are left out');
  assert.deepEqual(pager.next(), { action: 'library', view: 'songs', cursor: 'c1' });
  pager.accept({ rows: [row('4')], more: '' });
  assert.equal(pager.done, true);
  assert.equal(pager.next(), null);
});

test('a listing stops at a repeated cursor and after the page bound', () => {
  const looping = new T.Pager({ view: 'albums' });
  looping.next();
  looping.accept({ rows: [row('1', 'albums')], more: 'same' });
  looping.next();
  looping.accept({ rows: [row('2', 'albums')], more: 'same' });
  assert.equal(looping.next(), null, 'the same cursor again would fetch a page seen before');

  const endless = new T.Pager({ view: 'songs' });
  let requests = 0;
  for (let body = endless.next(); body; body = endless.next()) {
    requests += 1;
    endless.accept({ rows: [row(String(requests))], more: `cursor-${requests}` });
  }
  assert.equal(requests, T.MAX_PAGES);
  assert.equal(endless.rows.length, T.MAX_PAGES);
});

test('a search pages on with the id of its results', () => {
  const search = new T.Pager({ view: 'search', search: 'song', type: 'tracks' });
  assert.deepEqual(search.next(), { action: 'library', view: 'search', search: 'song', type: 'tracks' });
  search.accept({ rows: [row('1')], more: 'n1', searchId: 'results/1' });
  assert.deepEqual(search.next(), { action: 'library', view: 'search', search: 'song', type: 'tracks', cursor: 'n1', id: 'results/1' });
  search.fail();
  assert.equal(search.next(), null, 'a failed page ends the listing');
});

test('durations, subtitles and links read as a person expects', () => {
  const cases = [['PT3M5S', '3:05'], ['PT45S', '0:45'], ['PT1H2M3S', '1:02:03'], ['PT2M30.6S', '2:31'], ['P1DT1M', '24:01:00'],
    ['', ''], ['PT', ''], ['3:05', ''], [null, '']];
  for (const [value, shown] of cases) assert.equal(T.formatDuration(value), shown, String(value));
  assert.equal(T.formatSeconds(61.9), '1:01');
  assert.equal(T.rowSubtitle({ ...row('1'), artist: 'Ada, Bo', album: 'Fifty' }), 'Ada, Bo · Fifty');
  assert.equal(T.rowSubtitle({ ...row('1', 'albums'), artist: 'Ada', album: 'ignored' }), 'Ada');
  assert.equal(T.rowSubtitle(row('1', 'artists')), 'Artist');
  for (const [input, id] of [['https://tidal.com/browse/track/77?u', '77'], ['https://listen.tidal.com/track/123', '123'],
    [' 4567 ', '4567'], ['https://tidal.com/browse/album/77', ''], ['track/12x', ''], ['1'.repeat(21), '']]) {
    assert.equal(T.trackIdFrom(input), id, input);
  }
});

test('the account line says why there is nothing to browse', () => {
  assert.equal(T.accountLine({ account: { configured: false } }), 'TIDAL sign-in is not set up in this build of Quillmere.');
  assert.equal(T.accountLine({ account: { configured: true, signedIn: false, message: '' } }), 'Not signed in to TIDAL.');
  assert.equal(T.accountLine({ account: { configured: true, signedIn: true, message: 'Signed in to TIDAL.' } }), 'Signed in to TIDAL.');
  assert.equal(T.accountLine({ account: { configured: true, message: 'TIDAL sign-in expired. Try again.' } }),
    'TIDAL sign-in expired. Try again.');
});
