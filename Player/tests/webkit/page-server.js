'use strict';
// A loopback stand-in for the player's server, for page tests only: it serves
// the built page folder and fixture tracks under a library media path, with
// the "pcm-window=" and "spectrum=" answers decoded by ffmpeg in the formats
// the program's server gives them (raw little-endian float32).
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const os = require('node:os');
const { execFileSync } = require('node:child_process');

const MEDIA_ROOT = '/library-00000000-0000-4000-8000-0000000000aa';
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.svg': 'image/svg+xml', '.png': 'image/png', '.ttf': 'font/ttf', '.wav': 'audio/wav' };

// [id, frequency in Hz, seconds]
const FIXTURES = [['tone-a', 440, 1.3], ['tone-b', 660, 0.7], ['tone-1k', 1000, 4]];

function makeFixtures() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmere-page-'));
  for (const [id, frequency, seconds] of FIXTURES) {
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=${frequency}:sample_rate=44100:duration=${seconds}`,
      '-ac', '2', '-c:a', 'pcm_s16le', path.join(folder, `${id}.wav`)]);
  }
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=520:sample_rate=44100:duration=2', '-c:a', 'libmp3lame', '-b:a', '96k',
    '-metadata', 'title=Tagged Title', '-metadata', 'artist=Tag Artist', '-metadata', 'album=Tag Album', '-id3v2_version', '3', path.join(folder, 'tagged.mp3')]);
  return folder;
}

// Decoded once per file and request shape: the program's server streams while
// it decodes, so its answers begin at once; ffmpeg's start-up here must not
// be counted as the page's time.
const decoded = new Map();
function decode(file, extra) {
  const key = JSON.stringify([file, extra]);
  if (!decoded.has(key)) decoded.set(key, decodeNow(file, extra));
  return decoded.get(key);
}

function decodeNow(file, extra) {
  return execFileSync('ffmpeg', ['-v', 'error', ...extra.before, '-i', file, ...extra.after, '-f', 'f32le', '-'], { maxBuffer: 1 << 28 });
}

function startPageServer(playerDir) {
  const fixtures = makeFixtures();
  const requests = [];
  const server = http.createServer((request, response) => {
    const [pathname, query = null] = request.url.split(/\?(.*)/s);
    requests.push(request.url);
    const send = (status, type, body, headers = {}) => {
      response.writeHead(status, { 'Content-Type': type, 'Content-Length': body.length, 'Cache-Control': 'no-store', ...headers });
      response.end(body);
    };
    // A page under test takes a fixture's file away, or brings it back, as a
    // person would move it on disk.
    const moved = /^\/fixture-file\/([\w-]+)$/.exec(pathname);
    if (moved && (query === 'gone' || query === 'back')) {
      const [from, to] = query === 'gone' ? ['.wav', '.wav.away'] : ['.wav.away', '.wav'];
      const file = path.join(fixtures, moved[1]);
      if (fs.existsSync(file + from)) fs.renameSync(file + from, file + to);
      return send(204, 'text/plain', Buffer.alloc(0));
    }
    const id = pathname.startsWith(`${MEDIA_ROOT}/track/`) ? path.basename(pathname) : null;
    const track = id ? path.join(fixtures, id === 'tagged' ? 'tagged.mp3' : `${id}.wav`) : null;
    if (track && fs.existsSync(track)) {
      const window = query && /^pcm-window=(\d+),(\d+)$/.exec(query);
      if (window) {
        const whole = decode(track, { before: [], after: ['-ac', '2'] });
        const total = whole.length / 8;
        const first = Number(window[1]);
        if (first >= total) return send(416, 'text/plain', Buffer.alloc(0));
        const body = whole.subarray(first * 8, Math.min(total, first + Number(window[2])) * 8);
        return send(200, 'application/octet-stream', body, { 'X-Sample-Rate': '44100.0', 'X-Audio-Channels': '2', 'X-Audio-Frames': String(total) });
      }
      if (query && query.startsWith('spectrum=')) {
        const time = Number(query.slice(9));
        const body = decode(track, { before: ['-ss', String(time)], after: ['-t', '2', '-ac', '1'] });
        return send(200, 'application/octet-stream', body, { 'X-Sample-Rate': '44100.0', 'X-Spectrum-Start': time.toFixed(1) });
      }
      return send(200, track.endsWith('.mp3') ? 'audio/mpeg' : 'audio/wav', fs.readFileSync(track));
    }
    const name = pathname === '/' ? 'index.html' : pathname.slice(1);
    const file = path.join(playerDir, name);
    if (!name.includes('..') && fs.existsSync(file) && fs.statSync(file).isFile()) {
      return send(200, TYPES[path.extname(file)] || 'application/octet-stream', fs.readFileSync(file));
    }
    return send(404, 'text/plain', Buffer.alloc(0));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        origin: `http://127.0.0.1:${port}/`,
        requests,
        trackURL: (id) => `${MEDIA_ROOT}/track/${id}`,
        close: () => new Promise((done) => { server.close(done); fs.rmSync(fixtures, { recursive: true, force: true }); }),
      });
    });
  });
}

// One run of the harness: returns the results of its js: steps in order and
// every message the page posted.
function runHarness(harness, url, steps, { size, env, timeoutMs = 60000 } = {}) {
  const { spawn } = require('node:child_process');
  const args = [url, ...(size ? ['--size', size] : []), ...steps];
  return new Promise((resolve, reject) => {
    const child = spawn(harness, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.stderr.on('data', () => {});
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('error', reject);
    child.on('close', (code) => {
      clearTimeout(timer);
      const lines = out.split('\n');
      const results = lines.filter((l) => l.startsWith('RESULT ')).map((l) => JSON.parse(l.slice(7)));
      const messages = lines.filter((l) => l.startsWith('MESSAGE ')).map((l) => {
        const [, handler, ...rest] = l.split(' ');
        return { handler, body: JSON.parse(rest.join(' ')) };
      });
      const shots = lines.filter((l) => l.startsWith('SHOT ')).map((l) => l.slice(5));
      if (code !== 0 || !lines.includes('DONE')) reject(new Error(`page harness ended with ${code}:\n${out}`));
      else resolve({ results, messages, shots });
    });
  });
}

module.exports = { startPageServer, runHarness, MEDIA_ROOT };
