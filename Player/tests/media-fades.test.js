'use strict';
// The engine's own cuts (pause, stop, seek, another track) fade the master
// out on the context's clock before they happen, and sound that starts again
// after one fades in from the context frame it starts on; tracks that join or
// end on their own are never faded.
const test = require('node:test');
const assert = require('node:assert/strict');
const M = require('../media.js');

const RATE = 48000;
const track = (id) => ({ id, url: `/library-00000000-0000-0000-0000-000000000000/track/${id}` });

// A context whose clock moves only when the test moves it, with timers the
// test fires, and one log of what the master, the context and the paths did,
// each with the clock's time when it happened.
function fakeWorld(t) {
  const log = [];
  const context = {
    sampleRate: RATE,
    state: 'running',
    currentTime: 0,
    destination: {},
    resume() { log.push({ what: 'resume', now: this.currentTime }); this.state = 'running'; return Promise.resolve(); },
    suspend() { log.push({ what: 'suspend', now: this.currentTime }); this.state = 'suspended'; return Promise.resolve(); },
    createGain() { return { gain: param(1), connect() {}, disconnect() {} }; },
    createAnalyser() { return { connect() {}, disconnect() {}, getFloatTimeDomainData: (samples) => samples.fill(0) }; },
    createConstantSource() { return { offset: { value: 0 }, connect() {}, start() {} }; },
    createMediaElementSource() { return { connect() {}, disconnect() {} }; },
  };
  function param(initial) {
    let events = [{ type: 'set', value: initial, time: 0 }];
    const valueAt = (time) => {
      let value = initial;
      let last = { value, time: 0 };
      for (const event of events) {
        if (event.time > time) {
          if (event.type === 'ramp') value = last.value + ((event.value - last.value) * (time - last.time)) / (event.time - last.time);
          return value;
        }
        value = event.value;
        last = event;
      }
      return value;
    };
    const record = (type, value, time) => log.push({ what: type, value, at: time, now: context.currentTime });
    const gain = {
      get value() { return valueAt(context.currentTime); },
      set value(v) { events.push({ type: 'set', value: v, time: context.currentTime }); },
      cancelScheduledValues(time) { events = events.filter((e) => e.time < time); },
      setValueAtTime(value, time) { events.push({ type: 'set', value, time }); record('set', value, time); },
      linearRampToValueAtTime(value, time) { events.push({ type: 'ramp', value, time }); record('ramp', value, time); },
      valueAt,
    };
    return gain;
  }

  class FakeGapless extends EventTarget {
    constructor() { super(); this.current = null; this.paused = false; }
    get playing() { return Boolean(this.current) && !this.paused && context.state === 'running'; }
    start(started, offset = 0) {
      this.stop();
      context.resume();
      this.current = { track: started, startFrame: Math.ceil((context.currentTime + 0.06) * RATE), offsetFrames: offset * RATE, duration: 100 };
      log.push({ what: 'start', at: this.current.startFrame / RATE, now: context.currentTime });
      return Promise.resolve();
    }
    seek(seconds) { return this.start(this.current.track, seconds); }
    pause() { this.paused = true; log.push({ what: 'pause', now: context.currentTime }); return context.suspend(); }
    resume() { this.paused = false; return context.resume(); }
    stop() { if (this.current) log.push({ what: 'stop', now: context.currentTime }); this.current = null; this.paused = false; }
    settle() { return context.resume(); }
    position() { return 0; }
    queueNext() { return Promise.resolve(); }
    clearNext() {}
  }

  class FakeAudio extends EventTarget {
    constructor() { super(); this.paused = true; this.ended = false; this.readyState = 4; this.currentTime = 0; this.attributes = {}; }
    set src(url) { this.attributes.src = url; }
    getAttribute(name) { return this.attributes[name] ?? null; }
    removeAttribute(name) { delete this.attributes[name]; }
    load() {}
    play() { this.paused = false; log.push({ what: 'element play', now: context.currentTime }); return Promise.resolve(); }
    pause() { if (!this.paused) log.push({ what: 'element pause', now: context.currentTime }); this.paused = true; }
  }

  // Wall time passes only as the test fires timers.
  let timers = [];
  let wall = 0;
  const saved = { setTimeout: globalThis.setTimeout, clearTimeout: globalThis.clearTimeout, AudioContext: globalThis.AudioContext };
  const savedNow = Date.now;
  globalThis.setTimeout = (fn, ms = 0) => { const timer = { fn, due: wall + ms }; timers.push(timer); return timer; };
  globalThis.clearTimeout = (timer) => { timers = timers.filter((other) => other !== timer); };
  globalThis.AudioContext = function AudioContext() { return context; };
  Date.now = () => wall;
  t.after(() => { Object.assign(globalThis, saved); Date.now = savedNow; });

  const gapless = new FakeGapless();
  const equalizer = { attach() {}, output: { connect() {} }, input: {} };
  const engine = new M.MediaEngine({ audio: new FakeAudio(), equalizer, gapless: () => gapless, storage: null });
  engine.setVolume(0.5);
  const macrotask = () => new Promise((resolve) => saved.setTimeout(resolve, 0));
  // Lets 200 ms of wall time pass, firing the timers due in it in order; the
  // context's clock stays where the test put it.
  async function settle() {
    const end = wall + 200;
    for (;;) {
      await macrotask();
      const next = timers.filter((timer) => timer.due <= end).sort((a, b) => a.due - b.due)[0];
      if (!next) break;
      timers = timers.filter((timer) => timer !== next);
      wall = Math.max(wall, next.due);
      next.fn();
    }
    wall = end;
    await macrotask();
  }
  return { context, engine, gapless, log, settle, master: () => engine.master.gain };
}

// Whatever the cut, the master is ramped to silence over the fade from the
// moment it was asked for, and the cut waits until the clock has passed the
// ramp's end, however long the timers run meanwhile.
async function expectFadeBeforeCut(world, act, cut) {
  const { context, log } = world;
  const asked = context.currentTime;
  const from = log.length;
  const done = act();
  const ramp = log.slice(from).find((entry) => entry.what === 'ramp');
  assert.ok(ramp && ramp.value === 0, `${cut}: a ramp to silence is scheduled`);
  assert.ok(Math.abs(ramp.at - asked - 0.01) < 1e-9, `${cut}: over 10 ms from ${asked}`);
  await world.settle();
  assert.equal(log.slice(from).some((entry) => entry.what === cut), false, `${cut} waits while the clock stands still`);
  context.currentTime = ramp.at;
  await world.settle();
  await done;
  const happened = log.slice(from).find((entry) => entry.what === cut);
  assert.ok(happened, `${cut} happens once the clock has reached the ramp's end`);
  assert.ok(happened.now >= ramp.at);
  assert.equal(world.master().valueAt(happened.now), 0);
}

// Sound that starts again after a cut rises from silence to the volume over
// the fade, from the frame it starts on.
function expectFadeIn(world, from, startsAt) {
  const master = world.master();
  const entries = world.log.slice(from);
  const rise = entries.find((entry) => entry.what === 'ramp' && entry.value === 0.25);
  assert.ok(rise, 'a ramp back to the volume is scheduled');
  assert.ok(Math.abs(rise.at - startsAt - 0.01) < 1e-9, `the rise ends 10 ms after ${startsAt}`);
  assert.equal(master.valueAt(startsAt), 0);
  assert.ok(Math.abs(master.valueAt(startsAt + 0.005) - 0.125) < 1e-9);
  assert.equal(master.valueAt(startsAt + 0.01), 0.25);
}

test('the gapless path fades out before each cut and in from where sound starts again', async (t) => {
  const world = fakeWorld(t);
  const { context, engine, log } = world;
  await engine.playTracks([track('a'), track('b'), track('c')], 0);
  await world.settle();
  assert.equal(engine.path, 'webaudio');
  assert.equal(log.some((entry) => entry.what === 'ramp'), false, 'the first start is not faded');

  // A pause: fade, then suspend; Play ramps up from the clock's frozen time
  // before the context resumes.
  context.currentTime = 1;
  await expectFadeBeforeCut(world, () => engine.pause(), 'pause');
  assert.equal(context.state, 'suspended');
  const frozen = context.currentTime;
  let from = log.length;
  await engine.play();
  const resumed = log.slice(from).findIndex((entry) => entry.what === 'resume');
  const rise = log.slice(from).findIndex((entry) => entry.what === 'ramp');
  assert.ok(rise >= 0 && rise < resumed, 'the rise is on the clock before the context resumes');
  expectFadeIn(world, from, frozen);

  // A seek, a press of Next and a track chosen from the list each start the
  // new sound at a known frame, and rise from there.
  const restarts = [['seek', () => engine.seek(30)], ['next', () => engine.next()], ['choose', () => engine.jumpTo(0)]];
  for (const [name, act] of restarts) {
    context.currentTime += 2;
    from = log.length;
    await expectFadeBeforeCut(world, act, 'stop');
    await world.settle();
    const start = log.slice(from).find((entry) => entry.what === 'start');
    assert.ok(start, name);
    expectFadeIn(world, from, start.at);
  }

  // A stop fades too.
  context.currentTime += 2;
  await expectFadeBeforeCut(world, () => engine.stop(), 'stop');
  assert.equal(engine.path, 'none');
});

test('tracks that join or end on their own are never faded', async (t) => {
  const world = fakeWorld(t);
  const { context, engine, gapless, log } = world;
  await engine.playTracks([track('a'), track('b')], 0);
  await world.settle();
  context.currentTime = 100;
  // The next track joins on the frame, then the last one plays out.
  gapless.current = { ...gapless.current, track: engine.queue.tracks[1] };
  gapless.dispatchEvent(new CustomEvent('advance', { detail: engine.queue.tracks[1] }));
  const from = log.length;
  gapless.current = null;
  gapless.dispatchEvent(new CustomEvent('ended'));
  await world.settle();
  assert.equal(engine.path, 'none');
  assert.deepEqual(log.filter((entry) => entry.what === 'ramp'), [], 'no ramp at a join or a natural end');
  assert.equal(log.slice(from).some((entry) => entry.what === 'stop'), false, 'nothing was left to cut');
  assert.equal(world.master().valueAt(context.currentTime), 0.25);

  // Starting again after the natural end is not faded in either.
  await engine.playTracks([track('c')], 0);
  await world.settle();
  assert.deepEqual(log.filter((entry) => entry.what === 'ramp'), []);
});

test('the element path fades out before a seek and a pause and opens at once after', async (t) => {
  const world = fakeWorld(t);
  const { context, engine, log } = world;
  engine.setGapless(false);
  const loading = engine.playTracks([track('a')], 0);
  await world.settle();
  await loading;
  assert.equal(engine.path, 'element');
  // A seek shows where it goes at once, and moves the element only once the
  // fade has been rendered.
  context.currentTime = 4;
  engine.seek(20);
  assert.equal(engine.position, 20);
  assert.equal(engine.audio.currentTime, 0);
  await world.settle();
  assert.equal(engine.audio.currentTime, 0, 'not while the clock stands still');
  context.currentTime = 4.01;
  await world.settle();
  assert.equal(engine.audio.currentTime, 20);
  assert.equal(world.master().valueAt(4.01), 0.25, 'the element opens at once');
  context.currentTime = 5;
  await expectFadeBeforeCut(world, () => engine.pause(), 'element pause');
  // Its sound comes back at no time the context knows: no rise to align.
  context.currentTime = 6;
  const from = log.length;
  await engine.play();
  assert.equal(log.slice(from).some((entry) => entry.what === 'ramp'), false);
  assert.equal(world.master().valueAt(6), 0.25);
});

test('Play pressed while a pause fades out calls the pause off and brings the volume back', async (t) => {
  const world = fakeWorld(t);
  const { context, engine, log } = world;
  await engine.playTracks([track('a')], 0);
  await world.settle();
  context.currentTime = 1;
  const pausing = engine.pause();
  assert.equal(engine.playing, false, 'shown paused while it fades');
  context.currentTime = 1.004;
  const playing = engine.play();
  context.currentTime = 1.01;
  await world.settle();
  await Promise.all([pausing, playing]);
  assert.equal(log.some((entry) => entry.what === 'pause' || entry.what === 'suspend'), false, 'never paused');
  assert.equal(engine.playing, true);
  context.currentTime = 1.1;
  assert.equal(world.master().valueAt(context.currentTime), 0.25);
});
