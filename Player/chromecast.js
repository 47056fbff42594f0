// The cast view: Chromecast receivers on this network, the one this player is
// connected to, what plays there and its controls, and what to send it: the
// track playing here, a stream link, or a file from this computer, copied in
// chunks. The bridge ("chromecast") answers a value or one sentence and calls
// no hook, so the view polls "devices" and "status".
(function (root, factory) {
  if (typeof module === 'object' && module.exports) module.exports = factory(root, require('./media.js'));
  else root.QuillmereCast = factory(root, root.QuillmereMedia);
}(typeof globalThis !== 'undefined' ? globalThis : this, function (root, Media) {
  'use strict';

  const BRIDGE = 'chromecast';
  // 524286 bytes are 699048 base64 characters: under the bridge's 700000.
  const CHUNK_BYTES = 524286;
  const MAX_UPLOAD_BYTES = 536870912;
  const STATUS_POLL_MS = 1000;
  const DEVICES_POLL_MS = 1500;

  // ---- Pure logic -------------------------------------------------------

  function text(value) {
    return typeof value === 'string' ? value : '';
  }

  function parseDevices(reply) {
    const source = reply && typeof reply === 'object' ? reply : {};
    const devices = (Array.isArray(source.devices) ? source.devices : [])
      .filter((d) => d && typeof d.id === 'string' && typeof d.name === 'string')
      .map((d) => ({ id: d.id, name: d.name || 'Chromecast' }));
    return { devices, error: text(source.error) };
  }

  // The three shapes of the bridge's status, read into one.
  function parseStatus(reply) {
    const source = reply && typeof reply === 'object' ? reply : {};
    if (source.connected !== true) return { connected: false, error: text(source.error) };
    const number = (value) => (Number.isFinite(value) ? value : null);
    return {
      connected: true,
      device: text(source.device) || 'Chromecast',
      id: text(source.id),
      track: typeof source.track === 'string' ? source.track : null,
      state: text(source.state) || 'READY',
      reason: text(source.reason),
      position: number(source.position) || 0,
      duration: number(source.duration),
      volume: number(source.volume),
      muted: source.muted === true,
      error: '',
    };
  }

  // What a person reads for the receiver's state.
  function stateLabel(status) {
    if (!status.connected) return 'Not connected';
    switch (status.state) {
      case 'PLAYING': return 'Playing';
      case 'PAUSED': return 'Paused';
      case 'BUFFERING': return 'Buffering…';
      case 'LOADING': return 'Loading…';
      case 'ERROR': return 'Couldn’t play';
      case 'READY': return 'Ready';
      case 'IDLE':
        if (status.reason === 'FINISHED') return 'Finished';
        if (status.reason === 'ERROR') return 'Couldn’t play';
        return 'Stopped';
      default: return status.state.charAt(0) + status.state.slice(1).toLowerCase();
    }
  }

  // The position `now` milliseconds after a status taken at `at`: only a
  // playing item moves, and never past a known duration.
  function estimatePosition(status, at, now) {
    if (!status.connected) return 0;
    let position = status.position || 0;
    if (status.state === 'PLAYING') position += Math.max(0, now - at) / 1000;
    if (Number.isFinite(status.duration) && status.duration > 0) position = Math.min(position, status.duration);
    return position;
  }

  const { formatTime } = Media;

  // The bridge takes strings only: numbers and flags travel as text.
  function loadBody(item) {
    const body = { action: 'load', track: item.track, autoplay: item.autoplay === false ? 'false' : 'true' };
    if (item.url) body.url = item.url;
    if (item.file) body.file = item.file;
    if (item.live) body.live = 'true';
    if (Number.isFinite(item.duration) && item.duration > 0) body.duration = String(item.duration);
    if (Number.isFinite(item.position) && item.position > 0) body.position = String(item.position);
    for (const key of ['title', 'artist', 'album']) {
      if (typeof item[key] === 'string' && item[key]) body[key] = item[key];
    }
    return body;
  }

  // The track playing here, as the receiver should get it.
  function trackItem(track, position) {
    return {
      url: track.url,
      title: track.title || track.fileName || '',
      artist: track.artist || '',
      album: track.album || '',
      duration: track.duration,
      position,
    };
  }

  // Links the receiver fetches itself; anything else gets a word before it is sent.
  function linkProblem(value) {
    const link = String(value || '').trim();
    if (!link) return 'Enter the address of a stream or an audio file.';
    let url;
    try {
      url = new URL(link);
    } catch (error) {
      return 'Enter a full link that starts with http:// or https://.';
    }
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return 'Enter a full link that starts with http:// or https://.';
    return '';
  }

  function linkTitle(value) {
    try {
      const url = new URL(value);
      const last = decodeURIComponent(url.pathname.split('/').filter(Boolean).pop() || '');
      return last || url.hostname;
    } catch (error) {
      return String(value);
    }
  }

  function fileExtension(name) {
    const match = /\.([^./]+)$/.exec(String(name || ''));
    return match ? match[1].toLowerCase() : '';
  }

  // [start, end) of each chunk of a file of `size` bytes.
  function chunkRanges(size, chunk = CHUNK_BYTES) {
    const ranges = [];
    for (let start = 0; start < size; start += chunk) ranges.push([start, Math.min(size, start + chunk)]);
    return ranges;
  }

  function bytesToBase64(bytes) {
    let binary = '';
    // String.fromCharCode takes its arguments on the stack: a slice at a time.
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return root.btoa(binary);
  }

  function newTrackId(crypto = root.crypto) {
    if (crypto && typeof crypto.randomUUID === 'function') return crypto.randomUUID().toUpperCase();
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    bytes[6] = (bytes[6] & 0x0f) | 0x40;
    bytes[8] = (bytes[8] & 0x3f) | 0x80;
    const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('').toUpperCase();
    return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
  }

  // ---- The controller: the bridge, the polls and the errors -------------

  // Each action's error is kept for the part of the view where it was taken:
  // `receivers` (finding and connecting), `playback` (the receiver's
  // controls) and `sources` (what to cast).
  class CastController {
    constructor({ bridge, timers = root, clock = () => Date.now(), crypto = root.crypto }) {
      this.bridge = bridge;
      this.timers = timers;
      this.clock = clock;
      this.crypto = crypto;
      this.devices = [];
      this.discoveryError = '';
      // Whether the view wants receivers listed, and whether a browse runs:
      // one runs while it is wanted and no receiver is connected.
      this.browsing = false;
      this.discovering = false;
      this.status = parseStatus(null);
      this.statusAt = clock();
      this.errors = { receivers: '', playback: '', sources: '' };
      this.working = '';
      this.upload = null;
      // What the page sent under each track id, to name what plays there.
      this.items = new Map();
      this.listeners = [];
      this.devicePoll = 0;
      this.statusPoll = 0;
    }

    onChange(listener) {
      this.listeners.push(listener);
    }

    changed() {
      this.listeners.forEach((listener) => listener(this));
    }

    post(body) {
      return this.bridge.post(BRIDGE, body);
    }

    get item() {
      return this.status.connected && this.status.track ? this.items.get(this.status.track) || null : null;
    }

    position(now = this.clock()) {
      return estimatePosition(this.status, this.statusAt, now);
    }

    // -- Receivers

    setBrowsing(browsing) {
      this.browsing = browsing;
      this.followBrowsing();
    }

    followBrowsing() {
      if (this.browsing && !this.status.connected) this.startDiscovery();
      else this.stopDiscovery();
    }

    async searchAgain() {
      await this.stopDiscovery();
      this.followBrowsing();
    }

    async startDiscovery() {
      if (this.discovering) return;
      this.discovering = true;
      try {
        await this.post({ action: 'discover' });
      } catch (error) {
        this.errors.receivers = error.message;
      }
      await this.refreshDevices();
      this.scheduleDevices();
    }

    async stopDiscovery() {
      if (!this.discovering) return;
      this.discovering = false;
      this.timers.clearTimeout(this.devicePoll);
      try {
        await this.post({ action: 'stopDiscovery' });
      } catch (error) {
        // Nothing to show: the list stays as it was.
      }
    }

    scheduleDevices() {
      this.timers.clearTimeout(this.devicePoll);
      if (!this.discovering) return;
      this.devicePoll = this.timers.setTimeout(async () => {
        await this.refreshDevices();
        this.scheduleDevices();
      }, DEVICES_POLL_MS);
    }

    async refreshDevices() {
      try {
        const reply = parseDevices(await this.post({ action: 'devices' }));
        this.devices = reply.devices;
        this.discoveryError = reply.error;
      } catch (error) {
        this.discoveryError = error.message;
      }
      this.changed();
    }

    // -- Status

    applyStatus(reply) {
      const wasConnected = this.status.connected;
      this.status = parseStatus(reply);
      this.statusAt = this.clock();
      if (!this.status.connected && this.status.error) this.errors.receivers = this.status.error;
      if (wasConnected !== this.status.connected) {
        this.errors.playback = '';
        this.followBrowsing();
      }
      this.scheduleStatus();
      this.changed();
    }

    scheduleStatus() {
      this.timers.clearTimeout(this.statusPoll);
      if (!this.status.connected) return;
      this.statusPoll = this.timers.setTimeout(() => this.refreshStatus(), STATUS_POLL_MS);
    }

    async refreshStatus() {
      try {
        this.applyStatus(await this.post({ action: 'status' }));
      } catch (error) {
        this.scheduleStatus();
      }
    }

    // One command at a time: the bridge refuses a second one while one runs.
    // Answers true when the command ran and succeeded.
    async command(section, label, body) {
      if (this.working) return false;
      this.working = label;
      this.errors[section] = '';
      this.changed();
      try {
        this.applyStatus(await this.post(body));
        return true;
      } catch (error) {
        this.errors[section] = error.message;
        // A failed command may still have changed things (a failed load ends
        // the item before): show them now rather than at the next poll.
        this.working = '';
        await this.refreshStatus();
        return false;
      } finally {
        this.working = '';
        this.changed();
      }
    }

    connect(id) {
      this.errors.receivers = '';
      return this.command('receivers', 'connect', { action: 'connect', id });
    }

    disconnect() {
      return this.command('playback', 'disconnect', { action: 'disconnect' });
    }

    togglePlay() {
      const action = this.status.state === 'PLAYING' || this.status.state === 'BUFFERING' ? 'pause' : 'play';
      return this.command('playback', action, { action });
    }

    seek(seconds) {
      return this.command('playback', 'seek', { action: 'seek', value: String(Math.max(0, seconds)) });
    }

    setVolume(level) {
      const value = Math.min(1, Math.max(0, Number(level) || 0));
      return this.command('playback', 'volume', { action: 'volume', value: String(Math.round(value * 100) / 100) });
    }

    toggleMute() {
      return this.command('playback', 'mute', { action: 'mute', value: this.status.muted ? 'false' : 'true' });
    }

    // -- What to cast

    async cast(item, label) {
      const track = newTrackId(this.crypto);
      this.items.set(track, { title: item.title || label, artist: item.artist || '', album: item.album || '' });
      return this.command('sources', 'load', loadBody({ ...item, track, autoplay: item.autoplay !== false }));
    }

    castTrack(track, position) {
      if (!track || !track.url) {
        this.errors.sources = 'Play a track here first, then cast it.';
        this.changed();
        return Promise.resolve(false);
      }
      return this.cast(trackItem(track, position), 'Track');
    }

    castLink(link, live) {
      const problem = linkProblem(link);
      if (problem) {
        this.errors.sources = problem;
        this.changed();
        return Promise.resolve(false);
      }
      const url = String(link).trim();
      return this.cast({ url, live: Boolean(live), title: linkTitle(url) }, 'Stream');
    }

    // Copies `file` (a File or Blob with a name) in chunks, then casts it.
    async castFile(file) {
      if (this.working || !file) return false;
      if (file.size < 1 || file.size > MAX_UPLOAD_BYTES) {
        this.errors.sources = 'Choose a supported audio file under 512 MB for Chromecast.';
        this.changed();
        return false;
      }
      this.working = 'upload';
      this.errors.sources = '';
      this.upload = { name: file.name, sent: 0, size: file.size };
      this.changed();
      let id = null;
      try {
        id = await this.post({ action: 'beginFile', size: String(file.size), ext: fileExtension(file.name) });
        for (const [start, end] of chunkRanges(file.size)) {
          const bytes = new Uint8Array(await file.slice(start, end).arrayBuffer());
          await this.post({ action: 'appendFile', file: id, data: bytesToBase64(bytes) });
          this.upload.sent = end;
          this.changed();
        }
      } catch (error) {
        this.errors.sources = error.message;
        if (id) this.post({ action: 'discardFile', file: id }).catch(() => {});
        this.working = '';
        this.upload = null;
        this.changed();
        return false;
      }
      this.working = '';
      this.upload = null;
      const title = String(file.name).replace(/\.[^.]+$/, '');
      return this.cast({ file: id, title }, title);
    }
  }

  // ---- The view ---------------------------------------------------------

  // Owns #view-cast: draws the controller's state and turns clicks into its
  // actions. `playingTrack` answers the track playing here and its position.
  class CastView {
    constructor({ doc, controller, playingTrack, onCast = () => {} }) {
      this.doc = doc;
      this.controller = controller;
      this.playingTrack = playingTrack;
      this.onCast = onCast;
      this.visible = false;
      this.seeking = false;
      const $ = (id) => doc.getElementById(id);
      this.el = {
        view: $('view-cast'),
        search: $('cast-search'),
        discovery: $('cast-discovery'),
        devices: $('cast-devices'),
        receiversError: $('cast-receivers-error'),
        receivers: $('cast-receivers'),
        receiver: $('cast-receiver'),
        name: $('cast-device-name'),
        state: $('cast-state'),
        title: $('cast-now-title'),
        sub: $('cast-now-sub'),
        position: $('cast-position'),
        seek: $('cast-seek'),
        duration: $('cast-duration'),
        play: $('cast-play'),
        mute: $('cast-mute'),
        volume: $('cast-volume'),
        disconnect: $('cast-disconnect'),
        playbackError: $('cast-playback-error'),
        sources: $('cast-sources'),
        current: $('cast-current'),
        currentName: $('cast-current-name'),
        linkForm: $('cast-link-form'),
        link: $('cast-link'),
        live: $('cast-live'),
        fileButton: $('cast-file-button'),
        file: $('cast-file'),
        upload: $('cast-upload'),
        uploadText: $('cast-upload-text'),
        uploadBar: $('cast-upload-bar'),
        sourcesError: $('cast-sources-error'),
      };
      this.bind();
      controller.onChange(() => this.render());
      this.ticker = 0;
      doc.addEventListener('visibilitychange', () => this.followTicker());
      this.render();
    }

    bind() {
      const { el, controller } = this;
      el.search.addEventListener('click', () => controller.searchAgain());
      el.devices.addEventListener('click', (event) => {
        const button = event.target.closest('[data-device]');
        if (button) controller.connect(button.dataset.device);
      });
      el.disconnect.addEventListener('click', () => controller.disconnect());
      el.play.addEventListener('click', () => controller.togglePlay());
      el.mute.addEventListener('click', () => controller.toggleMute());
      el.volume.addEventListener('change', () => controller.setVolume(Number(el.volume.value) / 100));
      el.seek.addEventListener('input', () => {
        this.seeking = true;
        el.position.textContent = formatTime(this.seekTarget());
      });
      el.seek.addEventListener('change', async () => {
        await controller.seek(this.seekTarget());
        this.seeking = false;
        this.render();
      });
      el.current.addEventListener('click', async () => {
        const playing = this.playingTrack();
        if (await controller.castTrack(playing && playing.track, playing && playing.position)) this.onCast();
      });
      el.linkForm.addEventListener('submit', async (event) => {
        event.preventDefault();
        if (await controller.castLink(el.link.value, el.live.checked)) {
          el.link.value = '';
          this.onCast();
        }
      });
      el.fileButton.addEventListener('click', () => el.file.click());
      el.file.addEventListener('change', async () => {
        const [file] = el.file.files || [];
        el.file.value = '';
        if (file && (await controller.castFile(file))) this.onCast();
      });
    }

    seekTarget() {
      const duration = this.controller.status.duration;
      return Number.isFinite(duration) ? (Number(this.el.seek.value) / 1000) * duration : 0;
    }

    setVisible(visible) {
      if (visible === this.visible) return;
      this.visible = visible;
      const { controller } = this;
      controller.setBrowsing(visible);
      if (visible) controller.refreshStatus();
      this.followTicker();
    }

    // The position moves between polls, so a ticker redraws it: only while
    // the view is shown in a window that is not hidden (a minimised window
    // runs no timer for it), and at once when the window comes back.
    followTicker() {
      const wanted = this.visible && !this.doc.hidden;
      if (wanted === Boolean(this.ticker)) return;
      const win = this.doc.defaultView;
      if (wanted) {
        this.renderTime();
        this.ticker = win.setInterval(() => this.renderTime(), 250);
      } else {
        win.clearInterval(this.ticker);
        this.ticker = 0;
      }
    }

    render() {
      const { el, controller } = this;
      const status = controller.status;
      const connected = status.connected;
      const busy = Boolean(controller.working);

      el.receivers.hidden = connected;
      el.receiver.hidden = !connected;
      el.sources.hidden = !connected;
      this.showError(el.receiversError, controller.errors.receivers);
      this.showError(el.playbackError, controller.errors.playback);
      this.showError(el.sourcesError, controller.errors.sources);

      // Receivers
      el.discovery.textContent = controller.discoveryError
        || (controller.devices.length ? 'Choose a receiver on this network.' : 'Looking for Chromecast receivers on this network…');
      el.discovery.classList.toggle('cast-warning', Boolean(controller.discoveryError));
      el.devices.textContent = '';
      for (const device of controller.devices) {
        const li = this.doc.createElement('li');
        li.className = 'cast-device';
        li.innerHTML = '<span class="cast-device-icon" aria-hidden="true"><svg viewBox="0 0 20 20"><path d="M2.5 14.5a3 3 0 0 1 3 3M2.5 11a6.5 6.5 0 0 1 6.5 6.5M2.5 7.5a10 10 0 0 1 10 10M2.5 5V3.5h15v13H13"/></svg></span><span class="cast-device-name"></span><button type="button" class="button cast-connect"></button>';
        li.querySelector('.cast-device-name').textContent = device.name;
        const button = li.querySelector('button');
        button.dataset.device = device.id;
        button.textContent = controller.working === 'connect' ? 'Connecting…' : 'Connect';
        button.disabled = busy;
        el.devices.append(li);
      }

      // The connected receiver
      el.name.textContent = connected ? status.device : '';
      el.state.textContent = stateLabel(status);
      el.state.dataset.state = status.state || '';
      const item = controller.item;
      // A failed load names its track but plays nothing.
      const idle = !connected || !status.track || status.state === 'ERROR';
      el.title.textContent = item ? item.title || 'Untitled' : status.track ? 'Cast from this player' : 'Nothing cast yet';
      el.sub.textContent = item ? [item.artist, item.album].filter(Boolean).join(' — ') : idle ? 'Pick what to play below.' : '';
      const playing = status.state === 'PLAYING' || status.state === 'BUFFERING';
      el.play.classList.toggle('playing', playing);
      el.play.title = playing ? 'Pause on the receiver' : 'Play on the receiver';
      el.play.setAttribute('aria-label', el.play.title);
      el.play.disabled = busy || idle;
      el.seek.disabled = busy || idle || !Number.isFinite(status.duration);
      el.mute.classList.toggle('muted', status.muted);
      el.mute.setAttribute('aria-pressed', String(status.muted));
      el.mute.disabled = busy;
      if (this.doc.activeElement !== el.volume && Number.isFinite(status.volume)) {
        el.volume.value = String(Math.round(status.volume * 100));
        el.volume.style.setProperty('--fill', `${el.volume.value}%`);
      }
      el.volume.disabled = busy;
      el.disconnect.disabled = busy;
      el.disconnect.textContent = controller.working === 'disconnect' ? 'Disconnecting…' : 'Disconnect';
      this.renderTime();

      // What to cast
      const here = this.playingTrack();
      const track = here && here.track;
      el.current.disabled = busy || !track;
      el.currentName.textContent = track ? `“${track.title || track.fileName || 'Untitled'}”` : 'the playing track';
      for (const control of [el.link, el.live, el.fileButton, el.linkForm.querySelector('button')]) control.disabled = busy;
      const upload = controller.upload;
      el.upload.hidden = !upload && controller.working !== 'load';
      if (upload) {
        el.uploadText.textContent = `Copying ${upload.name}… ${Math.floor((upload.sent / upload.size) * 100)}%`;
        el.uploadBar.style.width = `${(upload.sent / upload.size) * 100}%`;
      } else if (controller.working === 'load') {
        el.uploadText.textContent = 'Starting on the receiver…';
        el.uploadBar.style.width = '100%';
      }
    }

    renderTime() {
      const { el, controller } = this;
      const status = controller.status;
      const position = controller.position();
      const idle = !status.connected || !status.track || status.state === 'ERROR';
      if (!this.seeking) {
        el.position.textContent = idle ? '0:00' : formatTime(position);
        const duration = status.duration;
        el.seek.value = Number.isFinite(duration) && duration > 0 ? String(Math.round((position / duration) * 1000)) : '0';
        el.seek.style.setProperty('--fill', `${Number(el.seek.value) / 10}%`);
      }
      el.duration.textContent = idle ? '--:--' : formatTime(status.duration);
    }

    showError(element, message) {
      element.textContent = message;
      element.hidden = !message;
    }
  }

  return {
    parseDevices, parseStatus, stateLabel, estimatePosition, loadBody, trackItem, linkProblem,
    linkTitle, fileExtension, chunkRanges, bytesToBase64, newTrackId, CastController, CastView, CHUNK_BYTES,
  };
}));
