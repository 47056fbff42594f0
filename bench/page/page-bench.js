'use strict';
// Page-side timings in the real web view, 20 runs each: a double click on a
// library row to audible playback (through the audio element, and through the
// gapless Web Audio path), and the gapless transition between two tracks.
// Media come from the page tests' loopback stand-in server.
//   node page-bench.js <page-harness> <built Player folder> [runs]
const path = require('node:path');
const { startPageServer, runHarness } = require('../../Player/tests/webkit/page-server.js');

const [harness, playerDir, runsText] = process.argv.slice(2);
const runs = Number(runsText) || 20;

const median = (values) => {
  const sorted = values.slice().sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

(async () => {
  const server = await startPageServer(playerDir);
  const snapshot = JSON.stringify({
    folders: [{ id: 'F0000000-0000-4000-8000-000000000001', name: 'Fixtures', path: '/tmp', count: 2, unavailable: false }],
    tracks: [
      { id: 'tone-a', url: server.trackURL('tone-a'), title: 'A', artist: 'Bench', album: 'Bench', duration: 1.3 },
      { id: 'tone-b', url: server.trackURL('tone-b'), title: 'B', artist: 'Bench', album: 'Bench', duration: 0.7 },
    ],
    duplicatesHidden: false,
    refreshHours: 0,
  });
  const script = `
    window.quillmereLibrary.update(${snapshot});
    const { engine } = window.quillmerePlayer;
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const until = async (check) => { while (!check()) await sleep(1); };
    const row = () => document.querySelector('.track-row');
    const click = () => row().dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    const element = [], webaudio = [], gaps = [], lag = [];
    for (let i = 0; i < ${runs}; i += 1) {
      engine.setGapless(false);
      let t0 = performance.now();
      const playing = new Promise((r) => engine.audio.addEventListener('playing', r, { once: true }));
      click();
      await playing;
      element.push(performance.now() - t0);
      engine.stop();
      await sleep(30);

      engine.setGapless(true);
      t0 = performance.now();
      click();
      await until(() => engine.gapless && engine.gapless.current);
      const ctx = engine.context;
      webaudio.push(performance.now() - t0 + Math.max(0, (engine.gapless.current.startFrame / ctx.sampleRate - ctx.currentTime) * 1000));
      await until(() => engine.gapless.next);
      const [first, second] = engine.gapless.log.slice(-2);
      gaps.push(second.startFrame - (first.startFrame + first.playedFrames));
      const boundary = second.startFrame / ctx.sampleRate;
      await new Promise((r) => engine.addEventListener('track', r, { once: true }));
      lag.push((ctx.currentTime - boundary) * 1000);
      engine.stop();
      await sleep(30);
    }
    return { element, webaudio, gaps, lag };`;
  try {
    const { results } = await runHarness(harness, server.origin, [`js:${script}`], {});
    const [r] = results;
    if (!r || r.pageError) throw new Error(JSON.stringify(r));
    console.log(`runs: ${runs}`);
    console.log(`click to playing, audio element: median ${median(r.element).toFixed(1)} ms`);
    console.log(`click to playing, gapless path:  median ${median(r.webaudio).toFixed(1)} ms`);
    console.log(`gapless transition gap: median ${median(r.gaps)} frames (max ${Math.max(...r.gaps)})`);
    console.log(`next track shown after the boundary: median ${median(r.lag).toFixed(1)} ms`);
    // The library hook with a large snapshot: parse, sort, first rows drawn.
    const big = await runHarness(harness, server.origin, [`js:
      const tracks = [];
      for (let i = 0; i < 100000; i += 1) {
        tracks.push({ id: 't' + i, url: '/library-00000000-0000-4000-8000-0000000000aa/track/t' + i, title: 'Title ' + ((i * 7919) % 100000),
          artist: 'Artist ' + (i % 997), album: 'Album ' + (i % 4001), duration: 180 + (i % 120), artwork: '/library-00000000-0000-4000-8000-0000000000aa/art/a' + (i % 4001) });
      }
      const text = JSON.stringify({ folders: [{ id: 'F', name: 'Music', path: '/m', count: 100000, unavailable: false }], tracks, duplicatesHidden: false, refreshHours: 0 });
      const times = [];
      for (let i = 0; i < 5; i += 1) {
        const t0 = performance.now();
        window.quillmereLibrary.update(JSON.parse(text));
        times.push(performance.now() - t0);
        await new Promise((r) => setTimeout(r, 50));
      }
      const t1 = performance.now();
      document.getElementById('library-search').value = 'artist 42';
      document.getElementById('library-search').dispatchEvent(new Event('input'));
      await new Promise((r) => setTimeout(r, 130));
      return { bytes: text.length, times, rows: document.querySelectorAll('.track-row').length };`], {});
    const b = big.results[0];
    console.log(`library update hook, 100,000 tracks (${(b.bytes / 1e6).toFixed(1)} MB JSON): median ${median(b.times).toFixed(0)} ms, rows in the DOM: ${b.rows}`);
  } finally {
    await server.close();
  }
})().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
