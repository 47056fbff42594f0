'use strict';
// A private PulseAudio with one null sink for a benchmark run, reached through
// its own socket; its clients find it through PULSE_SERVER.
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');

async function startSoundServer(folder) {
  fs.mkdirSync(path.join(folder, 'home'), { recursive: true });
  const socket = path.join(folder, 'native');
  const child = spawn('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no', '--disallow-exit',
    '--log-target=stderr', '--log-level=error',
    '-L', `module-native-protocol-unix socket=${socket} auth-anonymous=1`,
    '-L', 'module-null-sink sink_name=quillmere_bench rate=44100 format=float32le channels=2'], {
    env: { ...process.env, HOME: path.join(folder, 'home'), PULSE_RUNTIME_PATH: folder, XDG_RUNTIME_DIR: folder },
    stdio: 'ignore',
  });
  const env = { PULSE_SERVER: `unix:${socket}` };
  for (let i = 0; i < 100; i += 1) {
    if (spawnSync('pactl', ['info'], { env: { ...process.env, ...env }, stdio: 'ignore' }).status === 0) {
      return { env, stop: () => child.kill('SIGTERM') };
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  child.kill('SIGKILL');
  throw new Error('pulseaudio did not start');
}

module.exports = { startSoundServer };
