'use strict';
// The page in a real WebKitGTK view under a virtual display: gapless
// scheduling, the equalizer's effect on the output, the window messages, and
// what survives a reload. Screenshots go to QUILLMERE_PAGE_SHOTS for a person
// to look at.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startPageServer, runHarness } = require('./page-server.js');

const harness = process.env.QUILLMERE_PAGE_HARNESS;
const playerDir = process.env.QUILLMERE_PLAYER_DIR;
const shots = process.env.QUILLMERE_PAGE_SHOTS || os.tmpdir();
const skip = !(harness && playerDir) && 'QUILLMERE_PAGE_HARNESS and QUILLMERE_PLAYER_DIR not set';

const fixtureSnapshot = (server) => JSON.stringify({
  folders: [{ id: 'F0000000-0000-4000-8000-000000000001', name: 'Fixtures', path: '/tmp/fixtures', count: 3, unavailable: false }],
  tracks: [
    { id: 'tone-a', url: server.trackURL('tone-a'), title: 'Tone A', artist: 'Fixture', album: 'Gapless', duration: 1.3 },
    { id: 'tone-b', url: server.trackURL('tone-b'), title: 'Tone B', artist: 'Fixture', album: 'Gapless', duration: 0.7 },
    { id: 'tone-1k', url: server.trackURL('tone-1k'), title: 'Reference 1 kHz', artist: 'Fixture', album: 'Tones', duration: 4 },
  ],
  duplicatesHidden: false,
  refreshHours: 4,
});

test('page in the real web view', { skip }, async (t) => {
  const server = await startPageServer(playerDir);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmere-page-profile-'));
  const env = { HOME: profile, XDG_DATA_HOME: path.join(profile, 'data'), XDG_CACHE_HOME: path.join(profile, 'cache'), XDG_CONFIG_HOME: path.join(profile, 'config') };
  const url = server.origin;
  const load = `window.quillmereLibrary.update(${fixtureSnapshot(server)});`;
  t.after(async () => {
    await server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  });

  await t.test('two local tracks play back to back with no gap', async () => {
    const { results } = await runHarness(harness, url, [
      `js:${load}
       const engine = window.quillmerePlayer.engine;
       const [a, b] = window.QuillmereApp.libraryState.snapshot.tracks;
       await engine.playTracks([a, b], 0);
       const path = engine.path;
       await new Promise((r) => setTimeout(r, 2600));
       const log = engine.gapless.log;
       return { path, log, gaps: window.QuillmereGapless.gapsBetween(log), after: engine.path, error: engine.error };`,
    ], { env });
    const [run] = results;
    assert.equal(run.path, 'webaudio', JSON.stringify(run));
    assert.equal(run.log.length, 2);
    assert.deepEqual(run.log.map((e) => e.playedFrames), [57330, 30870]);
    assert.deepEqual(run.gaps, [0]);
    assert.equal(run.after, 'none', 'the queue ends after the last track');
  });

  await t.test('a seek on the gapless path resumes at the frame asked for', async () => {
    const { results } = await runHarness(harness, url, [
      `js:${load}
       const { engine } = window.quillmerePlayer;
       await engine.playTracks([window.QuillmereApp.libraryState.snapshot.tracks[2]], 0);
       await new Promise((r) => setTimeout(r, 300));
       engine.seek(2.5);
       await new Promise((r) => setTimeout(r, 400));
       const entry = engine.gapless.log[engine.gapless.log.length - 1];
       const position = engine.position;
       engine.stop();
       return { offsetFrames: entry.offsetFrames, playedFrames: entry.playedFrames, position, path: engine.path };`,
    ], { env });
    const [run] = results;
    assert.equal(run.offsetFrames, 110250);
    assert.equal(run.playedFrames, 4 * 44100 - 110250);
    assert.ok(run.position >= 2.5 && run.position < 3.2, JSON.stringify(run));
  });

  await t.test('a band lifts a tone at its frequency', async () => {
    const { results } = await runHarness(harness, url, [
      `js:${load}
       const { engine, equalizer } = window.quillmerePlayer;
       equalizer.usePreset('Flat');
       await engine.playTracks([window.QuillmereApp.libraryState.snapshot.tracks[2]], 0);
       const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
       const level = async () => {
         const bins = new Float32Array(engine.analyser.frequencyBinCount);
         const bin = Math.round(1000 / (engine.context.sampleRate / engine.analyser.fftSize));
         let sum = 0;
         for (let i = 0; i < 8; i += 1) { await sleep(40); engine.analyser.getFloatFrequencyData(bins); sum += Math.max(bins[bin - 1], bins[bin], bins[bin + 1]); }
         return sum / 8;
       };
       await sleep(700);
       const flat = await level();
       equalizer.setBand(5, 12);
       await sleep(500);
       const boosted = await level();
       equalizer.setBand(5, -12);
       await sleep(500);
       const cut = await level();
       engine.stop();
       return { flat, boosted, cut, path: engine.path };`,
    ], { env });
    const [run] = results;
    assert.ok(run.boosted - run.flat > 9, JSON.stringify(run));
    assert.ok(run.flat - run.cut > 9, JSON.stringify(run));
  });

  await t.test('a browsed file shows its own tags once read', async () => {
    const { results } = await runHarness(harness, url, [
      `js:const { engine } = window.quillmerePlayer;
       await engine.playTracks([{ url: ${JSON.stringify(server.trackURL('tagged'))}, title: 'tagged', fileName: 'tagged.mp3', artist: '', album: 'Fixtures', source: 'folder' }], 0);
       for (let i = 0; i < 100 && engine.track.title === 'tagged'; i += 1) await new Promise((r) => setTimeout(r, 20));
       return { title: engine.track.title, artist: engine.track.artist, album: engine.track.album, shown: document.getElementById('now-title').textContent };`,
    ], { env });
    assert.deepEqual(results[0], { title: 'Tagged Title', artist: 'Tag Artist', album: 'Tag Album', shown: 'Tagged Title' });
  });

  await t.test('the lyrics page follows what plays and asks to close', async () => {
    const lyricsURL = `${url}lyrics.html`;
    const nowPlaying = JSON.stringify({ url: server.trackURL('tagged'), title: 'Tagged Title', artist: 'Tag Artist', album: 'Tag Album' });
    const { results, messages } = await runHarness(harness, lyricsURL, [
      `js:localStorage.setItem('quillmere-now-playing', ${JSON.stringify(nowPlaying)}); return true;`,
      'reload',
      `js:const empty = document.getElementById('lyrics-empty');
       for (let i = 0; i < 100 && empty.textContent.startsWith('Reading'); i += 1) await new Promise((r) => setTimeout(r, 20));
       return { title: document.getElementById('lyrics-title').textContent, note: empty.textContent };`,
      `shot:${path.join(shots, 'page-lyrics.png')}`,
      `js:document.getElementById('lyrics-close').click(); await new Promise((r) => setTimeout(r, 100)); return true;`,
    ], { env, size: '380x440' });
    assert.deepEqual(results[1], { title: 'Tagged Title', note: 'This track has no lyrics in its tags.' });
    assert.deepEqual(messages.filter((m) => m.handler === 'lyricsWindow').map((m) => m.body), ['close']);
  });

  await t.test('library and folder controls post the bridge actions', async () => {
    const { results, messages } = await runHarness(harness, url, [
      `js:${load}
       const $ = (id) => document.getElementById(id);
       const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
       $('library-add').click();
       $('library-refresh').click();
       $('library-duplicates').click();
       $('library-interval').value = '8';
       $('library-interval').dispatchEvent(new Event('change'));
       document.querySelector('.folder-chip [data-act="rescan"]').click();
       document.querySelector('.folder-chip [data-act="remove"]').click();
       await sleep(50);
       const asked = $('confirm-dialog').open;
       $('confirm-ok').click();
       window.quillmerePlayer.showView('folders');
       $('folders-choose').click();
       for (let i = 0; i < 50 && !$('folders-error').textContent; i += 1) await sleep(20);
       window.quillmereLibrary.progress('Fixtures', 3, 12);
       const progress = $('library-progress-text').textContent;
       window.quillmereLibrary.fail('The library couldn’t be opened.');
       return { asked, crumbs: $('folders-crumbs').textContent, error: $('folders-error').textContent, progress, notice: $('library-notice-text').textContent };`,
    ], { env });
    assert.deepEqual(results[0], {
      asked: true, crumbs: 'Fixtures', error: 'Choose a folder first.', progress: 'Scanning Fixtures… 3 of 12', notice: 'The library couldn’t be opened.',
    });
    const folderId = 'F0000000-0000-4000-8000-000000000001';
    assert.deepEqual(messages.filter((m) => m.handler === 'musicLibrary').map((m) => m.body), [
      { action: 'load' }, { action: 'add' }, { action: 'refresh' }, { action: 'hideDuplicates' },
      { action: 'setRefreshInterval', hours: '8' }, { action: 'rescan', id: folderId }, { action: 'remove', id: folderId },
    ]);
    assert.deepEqual(messages.filter((m) => m.handler === 'folderBrowser').map((m) => m.body), [{ action: 'choose' }, { action: 'list', id: 'ROOT' }]);
  });

  await t.test('a large library arrives as text in parts and lands off the main thread', async () => {
    const { results } = await runHarness(harness, url, [
      `js:
       const tracks = [];
       for (let i = 0; i < 30000; i += 1) {
         tracks.push({ id: 't' + i, url: '${server.trackURL('tone-a')}?' + i, title: 'Song ' + (30000 - i), artist: 'Artist ' + (i % 97),
                       album: 'Album ' + (i % 301), duration: 1 + (i % 300) });
       }
       const text = JSON.stringify({ folders: [{ id: 'F1', name: 'Big', path: '/big', count: 30000, unavailable: false }],
                                     tracks, duplicatesHidden: false, refreshHours: 2 });
       const hooks = window.quillmereLibrary;
       // As the program sends it: 4 MB a call, the last part through update.
       const size = 4 << 20;
       let at = 0;
       for (; text.length - at > size; at += size) hooks.takePart(text.slice(at, at + size));
       let ticks = 0;
       const ticker = setInterval(() => { ticks += 1; }, 5);
       const landed = await hooks.update(text.slice(at));
       clearInterval(ticker);
       const rows = () => [...document.querySelectorAll('.track-row .track-title')].map((e) => e.textContent);
       const first = rows()[0];
       const select = document.getElementById('library-sort');
       select.value = 'title';
       select.dispatchEvent(new Event('change'));
       const byTitle = rows()[0];
       const search = document.getElementById('library-search');
       search.value = 'song 29999';
       search.dispatchEvent(new Event('input'));
       await new Promise((r) => setTimeout(r, 300));
       const found = rows();
       select.value = 'artist';
       select.dispatchEvent(new Event('change'));
       return { landed, parts: Math.ceil(text.length / size), ticked: ticks > 0, first, byTitle, found,
                count: document.getElementById('status-count').textContent };`,
    ], { env });
    assert.equal(results[0].landed, true);
    assert.ok(results[0].parts >= 2, 'the text came in parts');
    assert.ok(results[0].ticked, 'the page ran its timers while the snapshot was taken in');
    assert.equal(results[0].first, 'Song 803', 'by artist, album and title: Artist 0, Album 0, then the lower number');
    assert.equal(results[0].byTitle, 'Song 1');
    assert.deepEqual(results[0].found, ['Song 29999']);
    assert.equal(results[0].count, '1 of 30,000 tracks');
  });

  await t.test('window messages: equalizer panel, mini height, and no scripted window actions', async () => {
    const { results, messages } = await runHarness(harness, url, [
      `js:${load}
       document.getElementById('btn-eq').click();
       document.querySelector('[data-window-action="close"]').click();
       window.quillmereMiniMode(true);
       await new Promise((r) => setTimeout(r, 300));
       return document.documentElement.className;`,
      `shot:${path.join(shots, 'page-mini.png')}`,
      `js:window.quillmereMiniMode(false); document.getElementById('btn-eq').click(); return true;`,
    ], { env, size: '420x160' });
    assert.match(results[0], /\bmac-app\b/);
    assert.match(results[0], /\bmini\b/);
    assert.deepEqual(messages.find((m) => m.handler === 'musicLibrary').body, { action: 'load' });
    const windowBodies = messages.filter((m) => m.handler === 'playerWindow').map((m) => m.body);
    assert.deepEqual(windowBodies.filter((b) => typeof b === 'string'), [], 'scripted clicks are not window commands');
    const mini = windowBodies.find((b) => b && typeof b.miniHeight === 'number');
    assert.ok(mini && mini.miniHeight >= 90 && mini.miniHeight <= 220, JSON.stringify(windowBodies));
    assert.deepEqual(windowBodies.filter((b) => b && 'equalizerVisible' in b), [{ equalizerVisible: true }, { equalizerVisible: false }]);
  });

  await t.test('what a new user hit: mini equalizer, scan bar, empty search, status contrast, volume wheel, playlist highlight', async () => {
    // A profile of its own: the playlist made here is no other test's.
    const own = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmere-page-profile-'));
    t.after(() => fs.rmSync(own, { recursive: true, force: true }));
    const ownEnv = { HOME: own, XDG_DATA_HOME: path.join(own, 'data'), XDG_CACHE_HOME: path.join(own, 'cache'), XDG_CONFIG_HOME: path.join(own, 'config') };
    const { results } = await runHarness(harness, url, [
      `js:${load}
       const $ = (id) => document.getElementById(id);
       const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
       const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
       const until = async (check) => { for (let i = 0; i < 250 && !check(); i += 1) await sleep(20); return check(); };
       const out = {};

       // Mini mode has no room for the equalizer, so no button that promises it.
       window.quillmereMiniMode(true);
       await frames();
       out.eqButtonInMini = $('btn-eq').getClientRects().length > 0;
       window.quillmereMiniMode(false);
       await frames();
       out.eqButton = $('btn-eq').getClientRects().length > 0;

       // The scan bar draws the fraction its text says, at once.
       window.quillmereLibrary.beginRefresh();
       await frames();
       window.quillmereLibrary.progress('Music', 400, 400);
       const bar = $('library-progress-bar');
       out.scan = [$('library-progress-text').textContent, Math.round((100 * bar.getBoundingClientRect().width) / bar.parentElement.getBoundingClientRect().width)];
       window.quillmereLibrary.update(${fixtureSnapshot(server)});

       // A search that finds nothing says so.
       const search = $('library-search');
       search.value = 'zebra';
       search.dispatchEvent(new Event('input'));
       const note = () => $('library-no-match') || { hidden: true, textContent: '' };
       await until(() => !note().hidden);
       out.noMatch = [note().hidden, note().textContent, document.querySelectorAll('.track-row').length];
       search.value = '';
       search.dispatchEvent(new Event('input'));
       out.matchAgain = await until(() => note().hidden && document.querySelectorAll('.track-row').length === 3);

       // The status line reads at 4.5:1 or more in every skin, errors too.
       const channels = (colour) => colour.match(/[0-9.]+/g).slice(0, 3).map(Number);
       const luminance = (colour) => {
         const [r, g, b] = channels(colour).map((v) => { const c = v / 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; });
         return 0.2126 * r + 0.7152 * g + 0.0722 * b;
       };
       const ratio = (a, b) => { const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x); return (hi + 0.05) / (lo + 0.05); };
       const statusbar = document.querySelector('.statusbar');
       out.contrast = {};
       for (const skin of window.QuillmereSkins.SKINS) {
         window.QuillmereSkins.applySkin(document, localStorage, skin.id);
         const background = getComputedStyle(statusbar).backgroundColor;
         const plain = ratio(getComputedStyle($('status-text')).color, background);
         const count = ratio(getComputedStyle($('status-count')).color, background);
         statusbar.classList.add('error');
         const error = ratio(getComputedStyle($('status-text')).color, background);
         statusbar.classList.remove('error');
         out.contrast[skin.id] = Math.min(plain, count, error) >= 4.5 || [plain, count, error].map((v) => v.toFixed(2));
       }
       window.QuillmereSkins.applySkin(document, localStorage, 'graphite');

       // The wheel over the volume slider: a notch (79 px in this view) is a
       // step of 5 %; a touchpad's small deltas add up to one.
       const { engine } = window.quillmerePlayer;
       engine.setVolume(0.5);
       const wheel = (deltaY) => $('volume').dispatchEvent(new WheelEvent('wheel', { deltaY, deltaMode: 0, bubbles: true, cancelable: true }));
       wheel(-79);
       out.wheel = [engine.volume];
       for (const delta of [79, 79, 79]) wheel(delta);
       out.wheel.push(engine.volume, $('volume').value);
       for (let i = 0; i < 6; i += 1) wheel(-8);
       out.wheel.push(engine.volume);

       // The playlist's highlight follows the playing track while it is open.
       const rows = () => [...document.querySelectorAll('.track-row')].sort((a, b) => a.dataset.index - b.dataset.index);
       rows()[0].querySelector('.row-action').click();
       await until(() => $('name-dialog').open);
       $('name-dialog-input').value = 'Follow';
       $('name-dialog-ok').click();
       await sleep(50);
       rows()[1].querySelector('.row-action').click();
       window.quillmerePlayer.showView('playlists');
       const items = () => [...document.querySelectorAll('#playlist-tracks .file-item')];
       items()[0].dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
       const current = () => items().map((li) => li.classList.contains('current'));
       await until(() => current()[0]);
       out.highlight = [current()];
       engine.next();
       await until(() => current()[1]);
       out.highlight.push(current());
       engine.stop();
       return out;`,
    ], { env: ownEnv });
    assert.deepEqual(results[0], {
      eqButtonInMini: false,
      eqButton: true,
      scan: ['Scanning Music… 400 of 400', 100],
      noMatch: [false, 'No tracks match “zebra”.', 0],
      matchAgain: true,
      contrast: { graphite: true, phosphor: true, arcade: true, daylight: true },
      wheel: [0.55, 0.4, '40', 0.45],
      highlight: [[true, false], [false, true]],
    });
  });

  await t.test('at the narrowest and the default width long names end in an ellipsis and every control stays in the window', async () => {
    const long = JSON.stringify({
      folders: [{ id: 'F', name: 'Music', path: '/m', count: 1, unavailable: false }],
      tracks: [{ id: 'long', url: server.trackURL('tone-1k'), title: 'A rather long title for a song that goes on and on', artist: 'The Extraordinarily Long-Named Orchestra of Somewhere', album: 'Collected Recordings, Volume Twelve (Deluxe Edition)', duration: 4 }],
      duplicatesHidden: false,
      refreshHours: 0,
    });
    for (const width of [390, 420]) {
      const { results } = await runHarness(harness, url, [
        `js:window.quillmereLibrary.update(${long});
         const { engine } = window.quillmerePlayer;
         await engine.playTracks(window.QuillmereApp.libraryState.snapshot.tracks, 0);
         engine.pause();
         const faults = [];
         for (const skin of window.QuillmereSkins.SKINS) {
           window.QuillmereSkins.applySkin(document, localStorage, skin.id);
           await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
           for (const control of document.querySelectorAll('.deck button, .deck input')) {
             if (control.getClientRects().length && control.getBoundingClientRect().right > innerWidth) faults.push(\`\${skin.id}: #\${control.id || control.className} passes the window's edge\`);
           }
           for (const line of [document.getElementById('now-sub'), document.querySelector('.track-row .track-meta')]) {
             const style = getComputedStyle(line);
             const cut = line.scrollWidth > line.clientWidth;
             if (!cut || style.textOverflow !== 'ellipsis' || line.getBoundingClientRect().right > line.parentElement.getBoundingClientRect().right + 0.5) faults.push(\`\${skin.id}: \${line.className} is not ellipsized\`);
           }
         }
         return faults;`,
        `shot:${path.join(shots, `page-narrow-${width}.png`)}`,
      ], { env, size: `${width}x704` });
      assert.deepEqual(results[0], [], `at ${width} px`);
    }
  });

  await t.test('skin, playlists and equalizer survive a reload; screenshots', async () => {
    const { results } = await runHarness(harness, url, [
      `js:${load} return true;`,
      `shot:${path.join(shots, 'page-main-graphite.png')}`,
      `js:document.getElementById('btn-settings').click(); return document.getElementById('skins-dialog').open;`,
      `shot:${path.join(shots, 'page-settings-graphite.png')}`,
      `js:[...document.querySelectorAll('.skin-card')].find((c) => c.textContent.includes('Phosphor')).click();
       document.getElementById('skins-dialog').close();
       window.quillmerePlayer.setEqualizerVisible(true);
       window.quillmerePlayer.equalizer.usePreset('Rock');
       document.getElementById('playlist-new').click();
       document.getElementById('name-dialog-input').value = 'Night Drive';
       document.getElementById('name-dialog-ok').click();
       await new Promise((r) => setTimeout(r, 50));
       return document.documentElement.dataset.skin;`,
      'reload',
      `js:${load}
       window.quillmerePlayer.showView('playlists');
       return { skin: document.documentElement.dataset.skin, preset: window.quillmerePlayer.equalizer.settings.preset,
                eq: !document.getElementById('equalizer').hidden,
                lists: [...document.getElementById('playlist-select').options].map((o) => o.textContent) };`,
      `shot:${path.join(shots, 'page-equalizer-phosphor.png')}`,
      `js:document.getElementById('btn-settings').click(); return true;`,
      `shot:${path.join(shots, 'page-settings-phosphor.png')}`,
    ], { env });
    assert.equal(results[1], true);
    assert.equal(results[2], 'phosphor');
    // The same view at twice the pixel density, for a person to check that
    // text, icons and the display stay sharp.
    const dense = await runHarness(harness, url, [
      `js:${load} window.quillmerePlayer.showView('library'); return window.devicePixelRatio;`,
      `shot:${path.join(shots, 'page-main-2x.png')}`,
    ], { env: { ...env, GDK_SCALE: '2' }, size: '420x440' });
    assert.equal(dense.results[0], 2);
    assert.deepEqual(results[3], { skin: 'phosphor', preset: 'Rock', eq: true, lists: ['Night Drive (0)'] });
  });
});
