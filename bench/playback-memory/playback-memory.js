'use strict';
// The page in a real WebKit view, its tracks from the program's own server,
// its sound to a private sound server: the web process's peak resident memory
// while one 10-minute track plays, and its memory after five 10-minute tracks
// and after five 3-minute tracks played one after another.
//   node playback-memory.js <page-harness> <quillmere-serve> <Player folder>
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
const { runHarness } = require('../../Player/tests/webkit/page-server.js');
const { tree, memory } = require('../support/processes.js');
const { startSoundServer } = require('../support/sound-server.js');

const [harness, serve, playerDir] = process.argv.slice(2);
const PORT = 41991;
const SECONDS_EACH = 20;

function makeTrack(file, seconds, frequency) {
  // A quiet tone compresses well; the decoded samples are what the page holds.
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i',
    `sine=frequency=${frequency}:sample_rate=44100:duration=${seconds}`, '-ac', '2', '-c:a', 'flac', file]);
}

(async () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qpm-'));
  const stops = [];
  try {
    const files = [];
    for (let i = 0; i < 5; i += 1) files.push(path.join(work, `long-${i}.flac`));
    for (let i = 0; i < 5; i += 1) files.push(path.join(work, `short-${i}.flac`));
    files.forEach((file, i) => makeTrack(file, i < 5 ? 600 : 180, 220 + i * 55));
    const sound = await startSoundServer(path.join(work, 'pulse'));
    stops.push(sound.stop);
    const server = spawn(serve, [playerDir, '--port', String(PORT), '--media', ...files]);
    stops.push(() => server.kill('SIGTERM'));
    let text = '';
    await new Promise((resolve, reject) => {
      server.stdout.on('data', (data) => { text += data; if (text.split('\n').length > files.length + 1) resolve(); });
      server.on('exit', () => reject(new Error('quillmere-serve ended')));
    });
    const urls = text.trim().split('\n').slice(1).map((line) => new URL(line.split(' ')[0]).pathname);

    // Sampled from outside while the page plays; the page reports when each
    // part began.
    const samples = [];
    let harnessPid = 0;
    const sampler = setInterval(() => {
      if (!harnessPid) return;
      samples.push({ at: Date.now(), ...memory(harnessPid) });
    }, 500);
    const script = `
      const urls = ${JSON.stringify(urls)};
      const { engine } = window.quillmerePlayer;
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      const track = (url, i) => ({ id: String(i), url, title: 'T' + i, artist: '', album: '' });
      const marks = {};
      const playInTurn = async (list) => {
        await engine.playTracks(list, 0);
        for (let i = 0; i < list.length; i += 1) {
          await sleep(${SECONDS_EACH * 1000});
          if (i + 1 < list.length) await engine.next();
        }
        engine.stop();
      };
      marks.one = Date.now();
      await engine.playTracks([track(urls[0], 0)], 0);
      await sleep(${SECONDS_EACH * 1500});
      marks.path = engine.path;
      engine.stop();
      await sleep(3000);
      marks.long = Date.now();
      await playInTurn(urls.slice(0, 5).map(track));
      await sleep(5000);
      marks.afterLong = Date.now();
      await playInTurn(urls.slice(5).map((url, i) => track(url, i + 5)));
      await sleep(5000);
      marks.afterShort = Date.now();
      return marks;`;
    const env = { ...sound.env, HOME: path.join(work, 'home'), XDG_DATA_HOME: path.join(work, 'home', 'data'), XDG_CACHE_HOME: path.join(work, 'home', 'cache') };
    const harnessRun = runHarness(harness, `http://127.0.0.1:${PORT}/`, [`js:${script}`], { env, timeoutMs: 600000 });
    // The harness is the newest child of this process.
    for (let i = 0; i < 100 && !harnessPid; i += 1) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      for (const [pid, stat] of tree(process.pid)) if (stat.name === 'page-harness') harnessPid = pid;
    }
    const { results } = await harnessRun;
    clearInterval(sampler);
    const marks = results[0];
    if (!marks || marks.pageError) throw new Error(JSON.stringify(results));
    const between = (from, to) => samples.filter((s) => s.at >= from && s.at <= to);
    const last = (to) => between(0, to).slice(-1)[0];
    const peak = (list) => Math.max(...list.map((s) => s.web));
    const before = samples.find((s) => s.web > 0);
    console.log(`web process before playing: ${before.web.toFixed(0)} MB`);
    console.log(`one 10-minute track (${marks.path === 'webaudio' ? 'gapless path' : 'audio element'}): `
      + `peak ${peak(between(marks.one, marks.long)).toFixed(0)} MB over ${SECONDS_EACH * 1.5} s`);
    console.log(`five 10-minute tracks in a row: peak ${peak(between(marks.long, marks.afterLong)).toFixed(0)} MB, `
      + `after ${last(marks.afterLong).web.toFixed(0)} MB`);
    console.log(`then five 3-minute tracks: peak ${peak(between(marks.afterLong, marks.afterShort)).toFixed(0)} MB, `
      + `after ${last(marks.afterShort).web.toFixed(0)} MB`);
  } finally {
    for (const stop of stops.reverse()) stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
})().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
