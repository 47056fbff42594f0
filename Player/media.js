// The one playback engine of the page: a queue with shuffle and repeat, and a
// player that uses the gapless Web Audio path for local tracks and the audio
// element for everything else, both through the same equalizer and analyser.
(function (root, factory) {
  const api = factory(root);
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.QuillmereMedia = api;
}(typeof globalThis !== 'undefined' ? globalThis : this, function (root) {
  'use strict';

  const REPEAT_MODES = ['off', 'all', 'one'];
  // Pressing "previous" this far into a track restarts it instead.
  const RESTART_THRESHOLD = 3;
  // Once nothing plays, the context is suspended after this long: what the
  // sound server still holds plays out first, and then no audio thread runs.
  const IDLE_SUSPEND_MS = 1500;
  // The element's samples reach the graph through a buffer that still holds
  // audio when the element has ended; its tail is heard once that buffer has
  // given this many silent samples in a row (as read by the tap).
  const TAP_SIZE = 2048;
  const KEEP_ALIVE_LEVEL = 1e-20;
  // A drain or a start-up wait never takes longer than this.
  const ELEMENT_WAIT_MS = 6000;
  // The tail has drained once the tap has read nothing but silence for this
  // long: a busy buffer can hand over a few silent quanta mid-stream.
  const DRAINED_SILENCE_MS = 250;
  // Where the engine itself cuts sound that plays (pause, stop, seek, another
  // track), the output is ramped to silence first and back up after: 10 ms is
  // long enough that the step becomes inaudible and short enough that the
  // button still feels instant.
  const FADE_SECONDS = 0.01;
  // A fade is over once the context has rendered it; a context whose clock
  // has stopped is asked this many times before the cut goes ahead anyway.
  const FADE_CHECKS = 50;

  function shuffledIndices(count, random = Math.random) {
    const order = Array.from({ length: count }, (_, i) => i);
    for (let i = count - 1; i > 0; i -= 1) {
      const j = Math.floor(random() * (i + 1));
      [order[i], order[j]] = [order[j], order[i]];
    }
    return order;
  }

  // The current track always stays where it is when shuffle changes, so the
  // music does not jump.
  function orderFor(count, current, shuffle, random) {
    if (!shuffle) return Array.from({ length: count }, (_, i) => i);
    const rest = shuffledIndices(count, random).filter((i) => i !== current);
    return current >= 0 && current < count ? [current, ...rest] : rest;
  }

  function makeQueue(tracks, startIndex = 0, options = {}) {
    const list = Array.isArray(tracks) ? tracks.slice() : [];
    const start = list.length ? Math.min(Math.max(0, startIndex | 0), list.length - 1) : -1;
    const shuffle = Boolean(options.shuffle);
    const repeat = REPEAT_MODES.includes(options.repeat) ? options.repeat : 'off';
    const order = orderFor(list.length, start, shuffle, options.random);
    return { tracks: list, order, position: list.length ? order.indexOf(start) : -1, shuffle, repeat };
  }

  function currentIndex(queue) {
    return queue.position >= 0 && queue.position < queue.order.length ? queue.order[queue.position] : -1;
  }

  function currentTrack(queue) {
    const index = currentIndex(queue);
    return index >= 0 ? queue.tracks[index] : null;
  }

  // Where the queue goes after a track: `manual` is a press of "next", which
  // leaves a track on repeat-one; the end of a track repeats it.
  function nextPosition(queue, manual = false) {
    const count = queue.order.length;
    if (!count) return -1;
    if (queue.repeat === 'one' && !manual) return queue.position;
    if (queue.position + 1 < count) return queue.position + 1;
    return queue.repeat === 'all' ? 0 : -1;
  }

  function previousPosition(queue, elapsed = 0) {
    const count = queue.order.length;
    if (!count) return -1;
    if (elapsed > RESTART_THRESHOLD || queue.repeat === 'one') return queue.position;
    if (queue.position > 0) return queue.position - 1;
    return queue.repeat === 'all' ? count - 1 : queue.position;
  }

  function withPosition(queue, position) {
    return { ...queue, position };
  }

  function setShuffle(queue, shuffle, random) {
    const current = currentIndex(queue);
    const order = orderFor(queue.tracks.length, current, shuffle, random);
    return { ...queue, shuffle: Boolean(shuffle), order, position: current >= 0 ? order.indexOf(current) : -1 };
  }

  function cycleRepeat(queue) {
    const next = REPEAT_MODES[(REPEAT_MODES.indexOf(queue.repeat) + 1) % REPEAT_MODES.length];
    return { ...queue, repeat: next };
  }

  // Tracks added later play after everything already queued, also in shuffle.
  function appendTracks(queue, tracks) {
    const added = tracks.map((_, i) => queue.tracks.length + i);
    const position = queue.position < 0 && added.length ? queue.order.length : queue.position;
    return { ...queue, tracks: queue.tracks.concat(tracks), order: queue.order.concat(added), position };
  }

  function removeFromQueue(queue, orderPosition) {
    if (orderPosition < 0 || orderPosition >= queue.order.length) return queue;
    const removed = queue.order[orderPosition];
    const tracks = queue.tracks.filter((_, i) => i !== removed);
    const order = queue.order.filter((_, i) => i !== orderPosition).map((i) => (i > removed ? i - 1 : i));
    let position = queue.position;
    if (orderPosition < position) position -= 1;
    else if (orderPosition === position) position = Math.min(position, order.length - 1);
    return { ...queue, tracks, order, position: order.length ? position : -1 };
  }

  function upcoming(queue) {
    return queue.order.slice(queue.position + 1).map((i) => queue.tracks[i]);
  }

  function formatTime(seconds) {
    if (!Number.isFinite(seconds) || seconds < 0) return '--:--';
    const total = Math.floor(seconds);
    const h = Math.floor(total / 3600);
    const m = Math.floor((total % 3600) / 60);
    const s = String(total % 60).padStart(2, '0');
    return h ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
  }

  const MEDIA_ERRORS = {
    1: 'Playback was stopped before the track loaded.',
    2: 'The track couldn’t be loaded: the connection to the player failed.',
    3: 'This track couldn’t be decoded. The file may be damaged.',
    4: 'This file’s format can’t be played here, or the file is no longer available.',
  };

  function mediaErrorText(error) {
    if (!error) return 'The track couldn’t be played.';
    if (error.name === 'NotAllowedError') return 'Playback needs a click first: press play.';
    if (error.name === 'NotSupportedError') return MEDIA_ERRORS[4];
    return MEDIA_ERRORS[error.code] || error.message || 'The track couldn’t be played.';
  }

  // Library and folder-browser files are served by the player itself, which
  // can also hand out their decoded samples for gapless playback.
  function isLocalTrackURL(url) {
    return typeof url === 'string' && /^\/(library|folders)-[0-9a-f-]{36}\/track\/[^?#]+$/.test(url);
  }

  class MediaEngine extends (root.EventTarget || Object) {
    constructor({ audio, equalizer, gapless, storage, directAudio }) {
      super();
      this.audio = audio;
      // Streams: a station track ({ stream: true }) plays on the audio element,
      // through the graph when its server allows it (CORS, `track.direct`
      // false); otherwise on this second element, which the graph never
      // captures, because a captured element without CORS plays silence.
      this.directAudio = directAudio || null;
      this.equalizer = equalizer;
      this.gaplessFactory = gapless;
      this.storage = storage;
      this.queue = makeQueue([]);
      this.path = 'none';
      this.error = '';
      this.context = null;
      this.gaplessEnabled = readFlag(storage, 'quillmere-gapless', true);
      this.volume = readNumber(storage, 'quillmere-volume', 0.8);
      this.muted = false;
      const remembered = readJSON(storage, 'quillmere-playback-modes');
      this.queue.shuffle = Boolean(remembered && remembered.shuffle);
      this.queue.repeat = REPEAT_MODES.includes(remembered && remembered.repeat) ? remembered.repeat : 'off';
      this.loadToken = 0;
      // Where a seek made while paused will resume, or null.
      this.resumeAt = null;
      // Where the element goes once its fade is over, shown meanwhile.
      this.seekingTo = null;
      // The element has ended and its last samples are still on their way.
      this.draining = false;
      this.idleTimer = 0;
      // The master is held at silence after a cut, until sound starts again;
      // `fading` is the fade to silence under way.
      this.silenced = false;
      this.fading = null;
      // Bumped by play and pause, so a pause waiting on its fade is not
      // carried out once play has been pressed again.
      this.transport = 0;
      // A pause or stop is fading out: the player already counts as not
      // playing, so the controls (and a second press) follow the request.
      this.halting = null;
      // Tracks that failed in a row; a queue stops skipping once all have.
      this.failures = 0;
      audio.preload = 'auto';
      // Only the media now loaded can end: an 'ended' left over from the
      // previous source finds the element no longer ended.
      audio.addEventListener('ended', () => { if (this.path === 'element' && audio.ended) this.finishElementTrack(this.loadToken); });
      audio.addEventListener('error', () => {
        if (this.path === 'element' && audio.getAttribute('src')) this.fail(mediaErrorText(audio.error));
      });
      audio.addEventListener('playing', () => { this.failures = 0; });
      for (const type of ['play', 'pause', 'playing', 'waiting', 'loadedmetadata', 'durationchange']) {
        audio.addEventListener(type, () => { if (this.path === 'element') this.emit('state'); });
      }
      for (const type of ['timeupdate', 'seeked']) {
        audio.addEventListener(type, () => { if (this.path === 'element') this.emit('time'); });
      }
      if (this.directAudio) {
        const direct = this.directAudio;
        direct.addEventListener('ended', () => { if (this.path === 'direct') this.advance(false); });
        direct.addEventListener('error', () => {
          if (this.path === 'direct' && direct.getAttribute('src')) this.fail(mediaErrorText(direct.error));
        });
        for (const type of ['play', 'pause', 'playing', 'waiting', 'loadedmetadata']) {
          direct.addEventListener(type, () => { if (this.path === 'direct') this.emit('state'); });
        }
      }
      this.installMediaSession();
    }

    emit(type, detail) {
      if (root.CustomEvent) this.dispatchEvent(new root.CustomEvent(type, { detail }));
    }

    // The context is made on first use: the equalizer and the analyser hang
    // off it, and the audio element is routed through it once.
    ensureGraph(sampleRate) {
      if (this.context) return this.context;
      const Context = root.AudioContext || root.webkitAudioContext;
      if (!Context) return null;
      // A player wants steady output more than low latency.
      try {
        this.context = new Context(sampleRate ? { sampleRate, latencyHint: 'playback' } : { latencyHint: 'playback' });
      } catch {
        this.context = new Context();
      }
      const ctx = this.context;
      this.master = ctx.createGain();
      this.analyser = ctx.createAnalyser();
      this.analyser.fftSize = 2048;
      this.analyser.smoothingTimeConstant = 0.72;
      this.equalizer.attach(ctx);
      this.equalizer.output.connect(this.master);
      this.master.connect(ctx.destination);
      // The analyser hangs off the output and reads it only for the display:
      // with the window hidden it is let go.
      this.followVisibility();
      // WebKit hands a silent stretch of output to the sound server as a gap,
      // and the sound server then drops the first few hundred samples of
      // whatever follows: the start of a track, or of any sound after
      // digital silence. A constant far below hearing (and below the
      // rounding of any sample above 1e-13) keeps the output from ever
      // being silent while the context runs.
      this.keepAlive = ctx.createConstantSource();
      this.keepAlive.offset.value = KEEP_ALIVE_LEVEL;
      this.keepAlive.connect(ctx.destination);
      this.keepAlive.start();
      this.elementSource = ctx.createMediaElementSource(this.audio);
      // The element reaches the equalizer through a gate, closed while what
      // the element prerolled drains (WebKit hands its first buffer over
      // twice: once prerolled, once played). The tap reads the element's own
      // samples, to tell when that buffer, or a track's tail, has drained.
      // Both are joined only while the element path plays.
      this.elementGate = ctx.createGain();
      this.elementGate.connect(this.equalizer.input);
      this.elementTap = ctx.createAnalyser();
      this.elementTap.fftSize = TAP_SIZE;
      this.tapSamples = new Float32Array(TAP_SIZE);
      this.elementJoined = false;
      this.gapless = this.gaplessFactory(ctx, this.equalizer.input);
      this.gapless.addEventListener('advance', (event) => this.onGaplessAdvance(event.detail));
      this.gapless.addEventListener('ended', () => this.onGaplessEnded());
      // A sample stream that breaks off mid-track: the element takes over
      // from where the music stopped.
      this.gapless.addEventListener('failed', () => {
        if (this.path === 'webaudio') this.load(this.gapless.position(), false);
      });
      this.applyVolume();
      this.emit('graph');
      return ctx;
    }

    get track() {
      return currentTrack(this.queue);
    }

    get playing() {
      if (this.halting) return false;
      if (this.path === 'element') return this.draining || !this.audio.paused;
      if (this.path === 'webaudio') return Boolean(this.gapless && this.gapless.playing);
      if (this.path === 'direct') return !this.directAudio.paused;
      return false;
    }

    get position() {
      if (this.resumeAt !== null) return this.resumeAt;
      if (this.seekingTo !== null) return this.seekingTo;
      if (this.path === 'element') return this.audio.currentTime || 0;
      if (this.path === 'webaudio' && this.gapless) return this.gapless.position();
      if (this.path === 'direct') return this.directAudio.currentTime || 0;
      return 0;
    }

    get duration() {
      if (this.path === 'element' && Number.isFinite(this.audio.duration)) return this.audio.duration;
      if (this.path === 'webaudio' && this.gapless && this.gapless.current) return this.gapless.current.duration;
      const track = this.track;
      return track && Number.isFinite(track.duration) ? track.duration : NaN;
    }

    playTracks(tracks, index = 0) {
      this.queue = makeQueue(tracks, index, { shuffle: this.queue.shuffle, repeat: this.queue.repeat });
      this.emit('queue');
      return this.load(0);
    }

    enqueue(tracks) {
      const wasEmpty = currentIndex(this.queue) < 0;
      this.queue = appendTracks(this.queue, tracks);
      this.emit('queue');
      if (wasEmpty) return this.load(0);
      this.prepareNext();
      return Promise.resolve();
    }

    removeQueued(orderPosition) {
      if (orderPosition === this.queue.position) return;
      this.queue = removeFromQueue(this.queue, orderPosition);
      this.emit('queue');
      this.prepareNext();
    }

    jumpTo(orderPosition) {
      if (orderPosition < 0 || orderPosition >= this.queue.order.length) return Promise.resolve();
      this.queue = withPosition(this.queue, orderPosition);
      return this.load(0);
    }

    async load(offset, allowGapless = true) {
      const token = ++this.loadToken;
      const track = this.track;
      this.error = '';
      this.resumeAt = null;
      this.seekingTo = null;
      this.halting = null;
      if (this.sounding()) {
        await this.silence();
        if (token !== this.loadToken) return;
      }
      this.stopPaths();
      if (!track) {
        this.path = 'none';
        this.idleSoon();
        this.emit('track');
        this.emit('state');
        return;
      }
      this.emit('track');
      this.updateMediaSession();
      this.stayAwake();
      if (allowGapless && this.gaplessEnabled && isLocalTrackURL(track.url)) {
        try {
          const ctx = this.ensureGraph(track.sampleRate);
          if (ctx) {
            this.path = 'webaudio';
            this.emit('state');
            await this.gapless.start(track, offset);
            if (token !== this.loadToken) return;
            this.fadeIn(this.gaplessStartTime());
            this.failures = 0;
            this.emit('state');
            this.emit('time');
            this.prepareNext();
            return;
          }
        } catch (error) {
          if (token !== this.loadToken) return;
          // Anything the sample stream cannot carry plays through the element.
          this.gapless && this.gapless.stop();
        }
      }
      if (track.stream && track.direct && this.directAudio) return this.loadDirect(track, token);
      this.path = 'element';
      const ctx = this.ensureGraph();
      // The element's first sound reaches the graph at no time the context
      // knows in advance, so its start is not faded: it opens at full level.
      this.openLevel();
      // A station's stream comes from another site: without this the graph
      // would hear silence even where the server allows it.
      this.audio.crossOrigin = track.stream ? 'anonymous' : null;
      this.joinElement(true);
      this.audio.src = track.url;
      if (offset) this.audio.addEventListener('loadedmetadata', () => { this.audio.currentTime = offset; }, { once: true });
      try {
        if (ctx) await this.startElementCleanly(ctx, token);
        if (token !== this.loadToken) return;
        await this.audio.play();
      } catch (error) {
        if (token === this.loadToken && error && error.name !== 'AbortError') this.fail(mediaErrorText(error));
      }
      if (token === this.loadToken) this.emit('state');
    }

    // The element's samples flow into the graph only while its path is used.
    joinElement(joined) {
      if (!this.elementSource || joined === this.elementJoined) return;
      this.elementJoined = joined;
      if (joined) {
        this.elementSource.connect(this.elementGate);
        this.elementSource.connect(this.elementTap);
      } else {
        this.elementSource.disconnect();
      }
    }

    followVisibility() {
      const doc = root.document;
      const update = () => {
        const wanted = !(doc && doc.hidden);
        if (wanted === this.analyserJoined) return;
        this.analyserJoined = wanted;
        if (wanted) this.master.connect(this.analyser);
        else this.master.disconnect(this.analyser);
      };
      this.analyserJoined = false;
      update();
      if (doc) doc.addEventListener('visibilitychange', update);
    }

    // True when the tap has read nothing but silence from the element lately.
    elementSilent() {
      this.elementTap.getFloatTimeDomainData(this.tapSamples);
      return this.tapSamples.every((value) => value === 0);
    }

    // Polls the tap until `check` has held for `heldMs` without a break (and
    // `minimumMs` have passed), the load is superseded, or the wait is over;
    // answers whether it held.
    async waitForTap(check, token, { minimumMs = 0, heldMs = 0 } = {}) {
      const began = Date.now();
      let heldSince = null;
      while (token === this.loadToken && Date.now() - began < ELEMENT_WAIT_MS) {
        const now = Date.now();
        if (!check()) heldSince = null;
        else if (heldSince === null) heldSince = now;
        if (heldSince !== null && now - heldSince >= heldMs && now - began >= minimumMs) return true;
        await new Promise((resolve) => root.setTimeout(resolve, 10));
      }
      return false;
    }

    // The element prerolls its first buffer into the graph, and plays it
    // again when it starts: with the gate closed and the context running,
    // the prerolled copy drains unheard, and playback begins at its first
    // sample.
    async startElementCleanly(ctx, token) {
      this.elementGate.gain.value = 0;
      await this.gapless.settle(() => token === this.loadToken);
      if (this.audio.readyState < 3) {
        await new Promise((resolve) => {
          const done = () => {
            this.audio.removeEventListener('canplay', done);
            this.audio.removeEventListener('error', done);
            resolve();
          };
          this.audio.addEventListener('canplay', done);
          this.audio.addEventListener('error', done);
        });
      }
      const windowMs = (1000 * TAP_SIZE) / ctx.sampleRate;
      await this.waitForTap(() => this.elementSilent(), token, { minimumMs: 2 * windowMs, heldMs: windowMs });
      if (token !== this.loadToken) return;
      this.elementGate.gain.value = 1;
      this.measureElementLag(token);
    }

    // How far the element's clock runs ahead of what reaches the graph: its
    // time when its first sound arrives (more when the track opens with
    // silence, which only lengthens the wait for its tail).
    async measureElementLag(token) {
      this.elementLag = 0;
      if (await this.waitForTap(() => !this.elementSilent(), token)) this.elementLag = this.audio.currentTime || 0;
    }

    // The element has ended, but what it handed the graph is still playing:
    // the next track waits until that has drained, so nothing is cut.
    async finishElementTrack(token) {
      if (this.draining) return;
      this.draining = true;
      if (this.context) {
        await this.waitForTap(() => this.elementSilent(), token, { minimumMs: 1000 * (this.elementLag || 0), heldMs: DRAINED_SILENCE_MS });
      }
      this.draining = false;
      if (token === this.loadToken && this.path === 'element') this.advance(false);
    }

    // Nothing plays: let the context go quiet once the sound server has played
    // what it holds.
    idleSoon() {
      root.clearTimeout(this.idleTimer);
      this.idleTimer = root.setTimeout(() => {
        this.idleTimer = 0;
        if (!this.playing && this.context && this.context.state === 'running') this.context.suspend().catch(() => {});
      }, IDLE_SUSPEND_MS);
    }

    stayAwake() {
      root.clearTimeout(this.idleTimer);
      this.idleTimer = 0;
    }

    async loadDirect(track, token) {
      this.path = 'direct';
      this.applyVolume();
      this.directAudio.src = track.url;
      try {
        await this.directAudio.play();
      } catch (error) {
        if (token === this.loadToken && error && error.name !== 'AbortError') this.fail(mediaErrorText(error));
      }
      this.emit('state');
    }

    // Whether a cut now would be heard: sound plays through the graph (the
    // direct element never reaches it), or a fade to silence is under way.
    sounding() {
      if (this.fading) return true;
      if (!this.master || this.context.state !== 'running') return false;
      return (this.path === 'webaudio' || this.path === 'element') && this.playing;
    }

    // Ramps the master to silence on the context's clock and answers once the
    // context has rendered the ramp, so whatever is cut after is not heard.
    silence() {
      if (this.fading) return this.fading;
      if (!this.sounding()) return Promise.resolve();
      const gain = this.master.gain;
      const now = this.context.currentTime;
      const end = now + FADE_SECONDS;
      gain.cancelScheduledValues(now);
      gain.setValueAtTime(gain.value, now);
      gain.linearRampToValueAtTime(0, end);
      this.silenced = true;
      const fading = this.untilRendered(end).then(() => {
        if (this.fading === fading) this.fading = null;
      });
      this.fading = fading;
      return fading;
    }

    async untilRendered(time) {
      const ctx = this.context;
      for (let checks = 0; checks < FADE_CHECKS && ctx.state === 'running' && ctx.currentTime < time; checks += 1) {
        await new Promise((resolve) => root.setTimeout(resolve, Math.max(1, (time - ctx.currentTime) * 1000)));
      }
    }

    // After a cut, sound comes back with a ramp from silence that begins on
    // the context frame where the sound does.
    fadeIn(at) {
      if (!this.master || !this.silenced) return;
      const gain = this.master.gain;
      const from = this.fading ? gain.value : 0;
      this.fading = null;
      this.silenced = false;
      const start = Math.max(at, this.context.currentTime);
      gain.cancelScheduledValues(this.context.currentTime);
      gain.setValueAtTime(from, this.context.currentTime);
      gain.setValueAtTime(from, start);
      gain.linearRampToValueAtTime(this.level(), start + FADE_SECONDS);
    }

    // Back to the volume at once, for a start whose time is not known.
    openLevel() {
      this.fading = null;
      this.silenced = false;
      this.applyVolume();
    }

    // Where the gapless path's current track begins on the context's clock.
    gaplessStartTime() {
      const entry = this.gapless.current;
      return entry && entry.startFrame !== null ? entry.startFrame / this.context.sampleRate : this.context.currentTime;
    }

    stopPaths() {
      this.draining = false;
      if (this.directAudio && this.directAudio.getAttribute('src')) {
        this.directAudio.pause();
        this.directAudio.removeAttribute('src');
        this.directAudio.load();
      }
      if (this.gapless) this.gapless.stop();
      if (this.audio.getAttribute('src')) {
        this.audio.pause();
        this.audio.removeAttribute('src');
        this.audio.load();
      }
      this.joinElement(false);
    }

    prepareNext() {
      if (this.path !== 'webaudio' || !this.gapless) return;
      const position = nextPosition(this.queue, false);
      const next = position >= 0 ? this.queue.tracks[this.queue.order[position]] : null;
      if (next && isLocalTrackURL(next.url)) this.gapless.queueNext(next).catch(() => {});
      else this.gapless.clearNext();
    }

    onGaplessAdvance(track) {
      // Normally the scheduled track is the queue's next one; if the queue
      // changed meanwhile, follow whatever is really playing.
      const expected = nextPosition(this.queue, false);
      const position = expected >= 0 && this.queue.tracks[this.queue.order[expected]] === track
        ? expected
        : this.queue.order.indexOf(this.queue.tracks.indexOf(track));
      if (position >= 0) this.queue = withPosition(this.queue, position);
      this.emit('track');
      this.emit('state');
      this.updateMediaSession();
      this.prepareNext();
    }

    onGaplessEnded() {
      this.advance(false);
    }

    advance(manual) {
      const position = nextPosition(this.queue, manual);
      if (position < 0) return this.stop();
      this.queue = withPosition(this.queue, position);
      return this.load(0);
    }

    next() {
      return this.advance(true);
    }

    previous() {
      const position = previousPosition(this.queue, this.position);
      if (position < 0) return Promise.resolve();
      if (position === this.queue.position) {
        this.seek(0);
        return Promise.resolve();
      }
      this.queue = withPosition(this.queue, position);
      return this.load(0);
    }

    async play() {
      if (!this.track) return;
      this.transport += 1;
      this.halting = null;
      // A cut still fading out (a stop, a seek) is carried out first, so
      // Play acts on what it leaves; a pause fading out is called off.
      if (this.fading) await this.fading;
      if (!this.track) return;
      if (this.path === 'none' || this.resumeAt !== null) return this.load(this.resumeAt || 0);
      this.stayAwake();
      if (this.path === 'webaudio') {
        // The paused schedule goes on from the clock's frozen time: the ramp
        // set there before the context resumes meets its first sample.
        this.fadeIn(this.context.currentTime);
        await this.gapless.resume();
      } else if (this.path === 'direct') await this.directAudio.play().catch((error) => this.fail(mediaErrorText(error)));
      else {
        // When the element's sound comes back is not known to the context:
        // it opens at full level.
        this.openLevel();
        try {
          if (this.context) await this.context.resume();
          await this.audio.play();
        } catch (error) {
          this.fail(mediaErrorText(error));
        }
      }
      this.emit('state');
    }

    pause() {
      // A tail that is draining stops moving on to the next track at once.
      const tail = this.draining;
      const token = tail ? ++this.loadToken : this.loadToken;
      const transport = ++this.transport;
      if (!this.sounding()) return Promise.resolve(this.pauseNow(tail));
      return this.halt(this.silence().then(() => {
        if (token === this.loadToken && transport === this.transport) this.pauseNow(tail);
      }));
    }

    // Shows a pause or a stop as done while its fade runs.
    halt(cut) {
      const halting = {};
      this.halting = halting;
      this.emit('state');
      return cut.finally(() => {
        if (this.halting === halting) this.halting = null;
      });
    }

    pauseNow(tail) {
      this.halting = null;
      if (tail) {
        // The track has ended and only its tail is still sounding: stop
        // there, ready to play the next one.
        this.loadToken += 1;
        this.stopPaths();
        this.path = 'none';
        const position = nextPosition(this.queue, false);
        if (position >= 0) this.queue = withPosition(this.queue, position);
        this.idleSoon();
        this.emit('track');
        this.emit('state');
        return;
      }
      if (this.path === 'webaudio') this.gapless.pause();
      else if (this.path === 'element') this.audio.pause();
      else if (this.path === 'direct') this.directAudio.pause();
      this.idleSoon();
      this.emit('state');
    }

    toggle() {
      return this.playing ? this.pause() : this.play();
    }

    stop() {
      const token = ++this.loadToken;
      this.resumeAt = null;
      if (!this.sounding()) return Promise.resolve(this.stopNow());
      return this.halt(this.silence().then(() => {
        if (token === this.loadToken) this.stopNow();
      }));
    }

    stopNow() {
      this.halting = null;
      this.stopPaths();
      this.path = 'none';
      this.idleSoon();
      this.emit('state');
      this.emit('time');
    }

    seek(seconds) {
      // A live stream has no position to go to.
      if (this.track && this.track.stream) return;
      const duration = this.duration;
      const target = Math.max(0, Number.isFinite(duration) ? Math.min(seconds, Math.max(0, duration - 0.05)) : seconds);
      if (this.path === 'webaudio' && !this.playing) {
        // Paused: the track starts again there when play is pressed.
        this.resumeAt = target;
      } else if (this.path === 'webaudio') {
        this.resumeAt = target;
        const token = this.loadToken;
        this.silence().then(() => {
          if (token !== this.loadToken) throw Object.assign(new Error('superseded'), { name: 'AbortError' });
          return this.gapless.seek(target);
        }).then(() => {
          // A seek made while another one was opening the track leaves
          // nothing of its own to fade in.
          if (this.gapless.current) this.fadeIn(this.gaplessStartTime());
          this.resumeAt = null;
          this.emit('time');
          this.prepareNext();
        }, () => { if (token === this.loadToken) this.resumeAt = null; });
      } else if (this.path === 'element' && this.sounding()) {
        const token = this.loadToken;
        const transport = this.transport;
        this.seekingTo = target;
        this.silence().then(() => {
          if (this.seekingTo === target) this.seekingTo = null;
          if (token !== this.loadToken) return;
          this.audio.currentTime = target;
          // Where the element's sound comes back is not known to the
          // context; a pause pressed meanwhile keeps the output closed.
          if (transport === this.transport && !this.audio.paused) this.openLevel();
          this.emit('time');
        });
      } else if (this.path === 'element') this.audio.currentTime = target;
      else if (this.track) this.resumeAt = target;
      this.emit('time');
    }

    setVolume(volume) {
      this.volume = Math.min(1, Math.max(0, Number(volume) || 0));
      this.muted = false;
      writeValue(this.storage, 'quillmere-volume', String(this.volume));
      this.applyVolume();
      this.emit('volume');
    }

    toggleMute() {
      this.muted = !this.muted;
      this.applyVolume();
      this.emit('volume');
    }

    // A gentle curve: the slider's middle sounds like half as loud.
    level() {
      return this.muted ? 0 : this.volume * this.volume;
    }

    applyVolume() {
      const gain = this.level();
      // Held at silence after a cut, the master takes the volume when sound
      // starts again. Once it has been automated, only automation moves it.
      if (this.master && !this.silenced) {
        const now = this.context.currentTime;
        this.master.gain.cancelScheduledValues(now);
        this.master.gain.setValueAtTime(gain, now);
      } else if (!this.master) this.audio.volume = gain;
      if (this.directAudio) this.directAudio.volume = gain;
    }

    toggleShuffle() {
      this.queue = setShuffle(this.queue, !this.queue.shuffle);
      this.rememberModes();
      this.prepareNext();
    }

    cycleRepeat() {
      this.queue = cycleRepeat(this.queue);
      this.rememberModes();
      this.prepareNext();
    }

    setGapless(enabled) {
      this.gaplessEnabled = Boolean(enabled);
      writeValue(this.storage, 'quillmere-gapless', this.gaplessEnabled ? '1' : '0');
    }

    rememberModes() {
      writeValue(this.storage, 'quillmere-playback-modes', JSON.stringify({ shuffle: this.queue.shuffle, repeat: this.queue.repeat }));
      this.emit('queue');
      this.emit('state');
    }

    // A track that cannot play leaves a stopped player, its place in the
    // queue kept so Play tries it again; a queue moves on to its next track,
    // until every track has failed in a row.
    fail(message) {
      this.loadToken += 1;
      this.error = message;
      this.stopPaths();
      this.path = 'none';
      this.idleSoon();
      this.failures += 1;
      this.emit('error', message);
      this.emit('state');
      const position = nextPosition(this.queue, false);
      if (position >= 0 && position !== this.queue.position && this.failures < this.queue.order.length) {
        this.queue = withPosition(this.queue, position);
        this.load(0);
      } else {
        this.failures = 0;
      }
    }

    installMediaSession() {
      const session = root.navigator && root.navigator.mediaSession;
      if (!session || !session.setActionHandler) return;
      const handlers = {
        play: () => this.play(),
        pause: () => this.pause(),
        stop: () => this.stop(),
        previoustrack: () => this.previous(),
        nexttrack: () => this.next(),
        seekto: (details) => this.seek(details.seekTime),
        seekbackward: (details) => this.seek(this.position - (details.seekOffset || 10)),
        seekforward: (details) => this.seek(this.position + (details.seekOffset || 10)),
      };
      for (const [action, handler] of Object.entries(handlers)) {
        try {
          session.setActionHandler(action, handler);
        } catch {
          // The web view does not offer this action.
        }
      }
    }

    // What a station says it plays now; the display and the desktop show it.
    setStreamTitle(title) {
      const track = this.track;
      if (!track || !track.stream) return;
      track.streamTitle = String(title || '');
      this.updateMediaSession();
      this.emit('title');
    }

    updateMediaSession() {
      const session = root.navigator && root.navigator.mediaSession;
      const track = this.track;
      if (!session || !root.MediaMetadata || !track) return;
      try {
        session.metadata = new root.MediaMetadata({
          title: (track.stream && track.streamTitle) || track.title || '',
          artist: (track.stream && track.streamTitle ? track.title : track.artist) || '',
          album: track.album || '',
          artwork: track.artwork ? [{ src: track.artwork, sizes: '256x256', type: 'image/jpeg' }] : [],
        });
      } catch {
        // Metadata is a courtesy to the desktop; playback does not depend on it.
      }
    }
  }

  function readValue(storage, key) {
    try {
      return storage ? storage.getItem(key) : null;
    } catch {
      return null;
    }
  }

  function writeValue(storage, key, value) {
    try {
      if (storage) storage.setItem(key, value);
    } catch {
      // Not remembered; playback goes on.
    }
  }

  function readFlag(storage, key, fallback) {
    const value = readValue(storage, key);
    return value === null ? fallback : value === '1';
  }

  function readNumber(storage, key, fallback) {
    const value = Number(readValue(storage, key));
    return readValue(storage, key) !== null && Number.isFinite(value) ? value : fallback;
  }

  function readJSON(storage, key) {
    try {
      return JSON.parse(readValue(storage, key));
    } catch {
      return null;
    }
  }

  return {
    REPEAT_MODES, shuffledIndices, makeQueue, currentIndex, currentTrack, nextPosition, previousPosition,
    withPosition, setShuffle, cycleRepeat, appendTracks, removeFromQueue, upcoming, formatTime,
    mediaErrorText, isLocalTrackURL, MediaEngine,
  };
}));
