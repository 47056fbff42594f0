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
  } finally {
    await server.close();
  }
})().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
