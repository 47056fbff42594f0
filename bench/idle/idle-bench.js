'use strict';
// The real program under a virtual display with a window manager and a
// private sound server: CPU (% of one core, the program and its WebKit
// processes) and resident memory while idle and while playing, with the window
// shown and minimised; memory after 20 tracks played back to back; and mpv
// playing the same file to the same sound server, for comparison.
//   node idle-bench.js <quillmere executable> [seconds per measurement]
// With BENCH_THREADS set, each measurement also lists its busiest threads (8,
// or as many as BENCH_THREADS says when it is a larger number).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
const { cpuOver, memory, threadsOver } = require('../support/processes.js');
const { startSoundServer } = require('../support/sound-server.js');

const [program, secondsText] = process.argv.slice(2);
const seconds = Number(secondsText) || 20;
const TRACKS = 20;
const TRACK_SECONDS = 6;
const threadCount = Math.max(8, Number(process.env.BENCH_THREADS) || 0);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const x = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

async function until(check, limitMs, what) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    if (check()) return;
    await sleep(200);
  }
  throw new Error(`timed out waiting for ${what}`);
}

function makeTracks(folder) {
  fs.mkdirSync(folder, { recursive: true });
  const files = [];
  for (let i = 1; i <= TRACKS; i += 1) {
    const name = `Track ${String(i).padStart(2, '0')}.flac`;
    execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i',
      `anoisesrc=color=pink:seed=${i}:amplitude=0.2:sample_rate=44100:duration=${TRACK_SECONDS}`, '-ac', '2',
      '-metadata', `title=Track ${i}`, '-metadata', 'artist=Bench', '-metadata', 'album=Idle', path.join(folder, name)]);
    files.push(path.join(folder, name));
  }
  return files;
}

// A catalog naming the folder and nothing else: the program scans it at start.
function writeProfile(home, music) {
  const config = path.join(home, '.config', 'app.quillmere.player');
  const data = path.join(home, '.local', 'share', 'app.quillmere.player');
  fs.mkdirSync(config, { recursive: true });
  fs.mkdirSync(data, { recursive: true });
  fs.writeFileSync(path.join(config, 'defaults.json'), JSON.stringify({ 'quillmere-update-site': 'http://127.0.0.1:9/' }));
  const directory = `file://${music.split('/').map(encodeURIComponent).join('/')}/`;
  fs.writeFileSync(path.join(data, 'Library.json'), JSON.stringify({
    folders: [{ id: '6F0C3C2E-8B0A-4E8B-9E51-6E5F5B1C0A01', directory, tracks: [] }],
  }));
  return path.join(data, 'Library.json');
}

function format(cpu) {
  return `${cpu.total.toFixed(2)}% (web process ${cpu.web.toFixed(2)}%)`;
}

(async () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qib-'));
  const children = [];
  try {
    const music = path.join(work, 'music');
    const files = makeTracks(music);
    const home = path.join(work, 'home');
    const catalog = writeProfile(home, music);
    const sound = await startSoundServer(path.join(work, 'pulse'));
    children.push({ kill: sound.stop });
    const wm = spawn('openbox', [], { stdio: 'ignore' });
    children.push(wm);
    await sleep(1000);

    const env = { ...process.env, ...sound.env, HOME: home, LANG: 'C.UTF-8' };
    for (const variable of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME']) delete env[variable];
    const player = spawn(program, [], { env, stdio: 'ignore' });
    children.push(player);
    let window = '';
    await until(() => {
      try {
        window = x('search', '--onlyvisible', '--name', '^Quillmere$').split('\n')[0];
      } catch {
        window = '';
      }
      return Boolean(window);
    }, 60000, 'the player window');
    // The scan has written every track into the catalog.
    await until(() => (fs.readFileSync(catalog, 'utf8').match(/"file":/g) || []).length === TRACKS, 120000, 'the library scan');
    await sleep(5000);

    const rows = [];
    const measure = async (label) => {
      const [cpu, threads] = await Promise.all([cpuOver(player.pid, seconds), process.env.BENCH_THREADS ? threadsOver(player.pid, seconds, threadCount) : []]);
      const mem = memory(player.pid);
      rows.push({ label, cpu, mem });
      console.log(`${label}: CPU ${format(cpu)}, RSS ${mem.total.toFixed(0)} MB (web process ${mem.web.toFixed(0)} MB)`);
      for (const [processName, thread, percent, wakes] of threads) {
        console.log(`    ${processName} / ${thread}: ${percent.toFixed(2)}%, ${wakes.toFixed(1)} wakeups/s`);
      }
      return cpu;
    };
    const minimise = async () => { x('windowminimize', '--sync', window); await sleep(2000); };
    const restore = async () => { x('windowactivate', '--sync', window); await sleep(2000); };

    await measure('idle, window visible');
    await minimise();
    await measure('idle, window minimised');
    await restore();

    // Space plays the library from its first track; all 20 play back to back.
    x('windowactivate', '--sync', window);
    x('key', '--clearmodifiers', 'space');
    const started = Date.now();
    await sleep((TRACK_SECONDS + 0.5) * 1000);
    const afterFirst = memory(player.pid);
    console.log(`RSS after the first track: ${afterFirst.total.toFixed(0)} MB (web process ${afterFirst.web.toFixed(0)} MB)`);
    const playingVisible = await measure('playing, window visible');
    await minimise();
    const playingMinimised = await measure('playing, window minimised');
    await restore();
    const end = started + (TRACKS * TRACK_SECONDS + 3) * 1000;
    if (Date.now() < end) await sleep(end - Date.now());
    const afterAll = memory(player.pid);
    console.log(`RSS after ${TRACKS} tracks back to back: ${afterAll.total.toFixed(0)} MB (web process ${afterAll.web.toFixed(0)} MB), `
      + `growth ${(afterAll.total - afterFirst.total).toFixed(0)} MB since the first track`);
    player.kill('SIGTERM');
    await sleep(1000);

    // The same file through mpv, to the same sound server.
    const mpv = spawn('mpv', ['--no-video', '--no-terminal', '--ao=pulse', '--loop-file=inf', files[0]], { env, stdio: 'ignore' });
    children.push(mpv);
    await sleep(2000);
    const mpvCpu = await cpuOver(mpv.pid, seconds);
    const mpvMem = memory(mpv.pid);
    console.log(`mpv --no-video, playing: CPU ${mpvCpu.total.toFixed(2)}%, RSS ${mpvMem.total.toFixed(0)} MB`);
    console.log(`playing minimised against mpv: ${(playingMinimised.total / Math.max(mpvCpu.total, 0.01)).toFixed(1)}x`);
    console.log(`ratio: ${(mpvCpu.total / Math.max(playingVisible.total, 0.01)).toFixed(3)}`);
  } finally {
    for (const child of children.reverse()) {
      try {
        child.kill('SIGTERM');
      } catch {
        // Already gone.
      }
    }
    await sleep(500);
    fs.rmSync(work, { recursive: true, force: true });
  }
})().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
