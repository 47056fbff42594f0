'use strict';
// Transport faults a person meets in the real web view: a seek made while
// paused, a pause that must not click, and a track whose file has gone from
// the disk (and comes back).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startPageServer, runHarness } = require('./page-server.js');

const harness = process.env.QUILLMERE_PAGE_HARNESS;
const playerDir = process.env.QUILLMERE_PLAYER_DIR;
const skip = !(harness && playerDir) && 'QUILLMERE_PAGE_HARNESS and QUILLMERE_PLAYER_DIR not set';

// Page helpers for every step: waits end on a condition, with a generous limit.
const helpers = `
  const { engine } = window.quillmerePlayer;
  const $ = (id) => document.getElementById(id);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (check, ms = 8000) => {
    for (const began = Date.now(); !check() && Date.now() - began < ms;) await sleep(20);
    return Boolean(check());
  };
  const shown = () => ({ elapsed: $('time-elapsed').textContent, clock: $('time-position').textContent,
    flag: $('flag-state').textContent, button: $('btn-play').title, playing: engine.playing });`;

test('transport in the real web view', { skip }, async (t) => {
  const server = await startPageServer(playerDir);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmere-page-profile-'));
  const env = { HOME: profile, XDG_DATA_HOME: path.join(profile, 'data'), XDG_CACHE_HOME: path.join(profile, 'cache'), XDG_CONFIG_HOME: path.join(profile, 'config') };
  const track = (id, title, duration) => ({ id, url: server.trackURL(id), title, artist: 'Fixture', album: 'Transport', duration });
  const tracks = { a: track('tone-a', 'Tone A', 1.3), b: track('tone-b', 'Tone B', 0.7), long: track('tone-1k', 'Reference', 4) };
  const load = `window.quillmereLibrary.update(${JSON.stringify({
    folders: [{ id: 'F0000000-0000-4000-8000-000000000002', name: 'Transport', path: '/tmp/transport', count: 3, unavailable: false }],
    tracks: Object.values(tracks), duplicatesHidden: false, refreshHours: 4,
  })}); const tracks = ${JSON.stringify(tracks)};`;
  t.after(async () => {
    await server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  });

  await t.test('a seek while paused shows its time at once and plays on from there', async () => {
    const { results } = await runHarness(harness, server.origin, [
      `js:${load}${helpers}
       const runs = {};
       for (const gapless of [true, false]) {
         engine.setGapless(gapless);
         await engine.playTracks([tracks.long], 0);
         await until(() => engine.playing && engine.position > 0.2);
         $('btn-play').click();
         await until(() => !engine.playing);
         const seek = $('seek');
         seek.value = '625';
         seek.dispatchEvent(new Event('input'));
         seek.dispatchEvent(new Event('change'));
         // What a person sees as the thumb lands, and a moment later.
         const landed = shown();
         await sleep(500);
         const paused = { ...shown(), position: Number(engine.position.toFixed(2)) };
         $('btn-play').click();
         await until(() => engine.playing);
         const resumed = engine.position;
         engine.stop();
         runs[gapless ? 'gapless' : 'element'] = { landed, paused, resumed, error: engine.error };
       }
       return runs;`,
    ], { env });
    for (const [name, run] of Object.entries(results[0])) {
      const still = { elapsed: '0:02', clock: '0:02', flag: 'PAUSE', button: 'Play', playing: false };
      assert.deepEqual(run.landed, still, name);
      assert.deepEqual(run.paused, { ...still, position: 2.5 }, name);
      // The element's own clock runs ahead of what is heard by the part of
      // the track already handed to WebKit's audio graph (about a second).
      const ahead = name === 'element' ? 1.2 : 0;
      assert.ok(run.resumed >= 2.45 && run.resumed < 3.2 + ahead, `${name}: resumed at ${run.resumed}`);
      assert.equal(run.error, '', name);
    }
  });

  await t.test('a pause reaches silence on the master before it cuts, and Play brings the volume back', async () => {
    const { results } = await runHarness(harness, server.origin, [
      `js:${load}${helpers}
       const runs = {};
       for (const gapless of [true, false]) {
         engine.setGapless(gapless);
         await engine.playTracks([tracks.long], 0);
         await until(() => engine.playing && engine.position > 0.3 && engine.master.gain.value > 0);
         const level = engine.level();
         // What the output was at, on the context's clock, when the path was cut.
         const target = gapless ? engine.gapless : engine.audio;
         const own = target.pause;
         let cut = null;
         const asked = engine.context.currentTime;
         target.pause = function (...args) {
           cut = cut || { gain: engine.master.gain.value, faded: engine.context.currentTime - asked >= 0.01 };
           return own.apply(this, args);
         };
         $('btn-play').click();
         await until(() => cut !== null);
         target.pause = own;
         $('btn-play').click();
         await until(() => engine.playing);
         const reopened = await until(() => Math.abs(engine.master.gain.value - level) < 1e-6);
         await engine.stop();
         runs[gapless ? 'gapless' : 'element'] = { cut, reopened, error: engine.error };
       }
       return runs;`,
    ], { env });
    for (const [name, run] of Object.entries(results[0])) {
      assert.deepEqual(run, { cut: { gain: 0, faded: true }, reopened: true, error: '' }, name);
    }
  });

  await t.test('a track whose file has gone stops cleanly, a queue goes on, and Play tries it again', async () => {
    const { results } = await runHarness(harness, server.origin, [
      `js:${load}${helpers}
       const move = (id, how) => fetch('/fixture-file/' + id + '?' + how);
       await move('tone-b', 'gone');
       await engine.playTracks([tracks.b], 0);
       await until(() => engine.error);
       await sleep(0);
       const failed = { ...shown(), path: engine.path, track: engine.track && engine.track.id,
         status: document.querySelector('.statusbar').classList.contains('error') };
       await move('tone-b', 'back');
       $('btn-play').click();
       const retried = await until(() => engine.playing && engine.position > 0.1);
       engine.stop();

       await move('tone-b', 'gone');
       await engine.playTracks([tracks.b, tracks.a], 0);
       const skipped = await until(() => engine.track.id === 'tone-a' && engine.playing);
       engine.stop();

       // Nothing in the queue can play: it stops once each has failed.
       engine.cycleRepeat();
       let failures = 0;
       engine.addEventListener('error', () => { failures += 1; });
       await engine.playTracks([tracks.b, tracks.b], 0);
       await until(() => failures >= 2);
       const triedAgain = await until(() => failures > 2, 1500);
       const allFailed = { failures, path: engine.path, playing: engine.playing, triedAgain };
       await move('tone-b', 'back');
       return { failed, retried, skipped, allFailed, repeat: engine.queue.repeat };`,
    ], { env });
    const run = results[0];
    assert.deepEqual(run.failed, {
      elapsed: '0:00', clock: '0:00', flag: 'STOP', button: 'Play', playing: false, path: 'none', track: 'tone-b', status: true,
    });
    assert.equal(run.retried, true, 'Play tries the track again once its file is back');
    assert.equal(run.skipped, true, 'a queue goes on to its next track');
    assert.equal(run.repeat, 'all');
    assert.deepEqual(run.allFailed, { failures: 2, path: 'none', playing: false, triedAgain: false });
  });
});
