// The Radio view: the person's stations (radio-directory.js) played through the
// page's one playback engine, the title each station announces (read by the
// program and handed to `window.quillmereRadioTitle`), and a video opened from
// a pasted link, shown by the program in an overlay laid over this view.
(function (root, factory) {
  const api = factory(root);
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.QuillmereRadioStreams = api;
}(typeof globalThis !== 'undefined' ? globalThis : this, function (root) {
  'use strict';

  const VIDEO_ID = /^[A-Za-z0-9_-]{11}$/;
  const VIDEO_HOSTS = ['youtube.com', 'www.youtube.com', 'm.youtube.com', 'music.youtube.com', 'youtube-nocookie.com',
    'www.youtube-nocookie.com'];

  // The video id of a pasted link ("watch?v=", "youtu.be/", "/embed/",
  // "/shorts/", "/live/"), or of a bare id; null for anything else.
  function videoIdFromLink(text) {
    const value = String(text || '').trim();
    if (VIDEO_ID.test(value)) return value;
    let url;
    try {
      url = new URL(value);
    } catch {
      return null;
    }
    if (url.protocol !== 'https:' && url.protocol !== 'http:') return null;
    const host = url.hostname.toLowerCase();
    let id = null;
    if (host === 'youtu.be') id = url.pathname.split('/')[1] || null;
    else if (VIDEO_HOSTS.includes(host)) {
      const parts = url.pathname.split('/').filter(Boolean);
      if (parts[0] === 'watch') id = url.searchParams.get('v');
      else if (['embed', 'shorts', 'live', 'v'].includes(parts[0])) id = parts[1] || null;
    }
    return id && VIDEO_ID.test(id) ? id : null;
  }

  const VIDEO_STATES = { '-1': 'Ready', 0: 'Ended', 1: 'Playing', 2: 'Paused', 3: 'Loading…', 5: 'Ready' };
  const VIDEO_ERRORS = {
    2: 'This video link isn’t valid.',
    5: 'This video can’t be played here.',
    100: 'This video was removed or is private.',
    101: 'The owner of this video doesn’t allow it to be played in other apps.',
    150: 'The owner of this video doesn’t allow it to be played in other apps.',
  };

  function videoStateText(detail) {
    if (detail && Number.isInteger(detail.error)) return VIDEO_ERRORS[detail.error] || 'The video couldn’t be played.';
    if (detail && Number.isInteger(detail.state)) return VIDEO_STATES[detail.state] || '';
    return '';
  }

  const rectOf = (r) => [r.left, r.top, r.width, r.height];

  // What "youtubeEmbed" is told about the frame the video fills.
  function overlayMessage(action, token, id, frame, viewport, visible) {
    const message = { action, token };
    if (action === 'load') message.id = id;
    if (action !== 'clear') {
      message.visible = Boolean(visible);
      message.rect = rectOf(frame);
      message.viewport = rectOf(viewport);
    }
    return message;
  }

  // The engine's track for a station.
  function stationTrack(station, soundPath) {
    return {
      source: 'radio', stream: true, direct: soundPath !== 'equalized', stationId: station.id, url: station.url,
      title: station.name, artist: '', album: '', duration: NaN,
    };
  }

  function randomToken(crypto) {
    if (crypto && crypto.randomUUID) return crypto.randomUUID();
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    bytes[6] = (bytes[6] & 0x0f) | 0x40;
    bytes[8] = (bytes[8] & 0x3f) | 0x80;
    const hex = [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
    return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
  }

  const STATION_ERROR = 'This station can’t be played. Check its stream link, or try again later.';

  class RadioView {
    constructor({ win, engine, post, storage }) {
      this.win = win;
      this.doc = win.document;
      this.engine = engine;
      this.post = post;
      this.storage = storage;
      this.Directory = win.QuillmereRadioDirectory;
      this.Sound = win.QuillmereRadioEqualizer;
      this.directory = this.Directory.load(storage);
      this.editing = null;
      this.playingId = null;
      this.startToken = 0;
      this.video = null;
      const $ = (id) => this.doc.getElementById(id);
      this.$ = $;
      this.section = $('view-radio');

      $('radio-add').addEventListener('click', () => this.openForm(null));
      $('radio-cancel').addEventListener('click', () => this.closeForm());
      $('radio-form').addEventListener('submit', (event) => {
        event.preventDefault();
        this.saveForm();
      });
      $('radio-stop').addEventListener('click', () => this.stop());
      $('radio-list').addEventListener('click', (event) => this.onListClick(event));
      $('video-form').addEventListener('submit', (event) => {
        event.preventDefault();
        this.openVideo($('video-link').value);
      });
      $('video-close').addEventListener('click', () => this.closeVideo());

      engine.addEventListener('track', () => this.onTrack());
      engine.addEventListener('state', () => this.renderNow());
      engine.addEventListener('error', () => {
        if (this.playingId !== null && this.engine.track && this.engine.track.stream) this.showError(STATION_ERROR);
      });
      win.quillmereRadioTitle = (id, title) => this.onTitle(id, title);

      // The overlay follows the frame: scrolling, resizing, switching views,
      // and dialogs opening over the page (it would sit above them).
      win.addEventListener('quillmere-youtube-event', (event) => this.onVideoEvent(event.detail));
      const relayout = () => this.layoutVideo();
      win.addEventListener('resize', relayout);
      this.doc.addEventListener('scroll', relayout, true);
      if (win.ResizeObserver) new win.ResizeObserver(relayout).observe($('video-frame'));
      const watcher = new win.MutationObserver(relayout);
      watcher.observe(this.section, { attributes: true, attributeFilter: ['hidden'] });
      for (const dialog of this.doc.querySelectorAll('dialog')) watcher.observe(dialog, { attributes: true, attributeFilter: ['open'] });
      watcher.observe(this.doc.documentElement, { attributes: true, attributeFilter: ['class'] });

      this.render();
    }

    // -- Stations
    persist() {
      if (!this.Directory.save(this.storage, this.directory)) this.showError('The station list couldn’t be saved.');
    }

    openForm(id) {
      const station = id === null ? null : this.Directory.findStation(this.directory, id);
      this.editing = station ? station.id : null;
      this.$('radio-name').value = station ? station.name : '';
      this.$('radio-url').value = station ? station.url : '';
      this.$('radio-save').textContent = station ? 'Save' : 'Add';
      this.$('radio-form').hidden = false;
      this.showError('');
      this.$('radio-name').focus();
    }

    closeForm() {
      this.$('radio-form').hidden = true;
      this.editing = null;
    }

    saveForm() {
      const name = this.$('radio-name').value;
      const url = this.$('radio-url').value;
      const result = this.editing === null
        ? this.Directory.addStation(this.directory, name, url)
        : this.Directory.editStation(this.directory, this.editing, name, url);
      if (result.error) {
        this.showError(result.error);
        return;
      }
      this.directory = result.directory;
      this.persist();
      this.closeForm();
      this.showError('');
      this.render();
    }

    onListClick(event) {
      const button = event.target.closest('button[data-action]');
      const row = event.target.closest('[data-station]');
      if (!button || !row) return;
      const id = Number(row.dataset.station);
      const action = button.dataset.action;
      if (action === 'play') this.play(id);
      else if (action === 'edit') this.openForm(id);
      else if (action === 'up' || action === 'down') {
        this.directory = this.Directory.moveStation(this.directory, id, action === 'up' ? -1 : 1);
        this.persist();
        this.render();
      } else if (action === 'remove') {
        if (this.playingId === id) this.stop();
        this.directory = this.Directory.removeStation(this.directory, id);
        this.persist();
        this.render();
      }
    }

    render() {
      const list = this.$('radio-list');
      list.replaceChildren();
      const stations = this.directory.stations;
      stations.forEach((station, index) => {
        const li = this.doc.createElement('li');
        li.className = 'radio-station';
        li.dataset.station = String(station.id);
        li.classList.toggle('current', station.id === this.playingId);
        li.innerHTML = '<button type="button" class="radio-play" data-action="play"><span class="radio-name"></span>'
          + '<span class="radio-link"></span></button>'
          + '<button type="button" class="icon-button" data-action="up" title="Move Up" aria-label="Move Up">▲</button>'
          + '<button type="button" class="icon-button" data-action="down" title="Move Down" aria-label="Move Down">▼</button>'
          + '<button type="button" class="icon-button" data-action="edit" title="Edit" aria-label="Edit">✎</button>'
          + '<button type="button" class="icon-button" data-action="remove" title="Remove" aria-label="Remove">×</button>';
        li.querySelector('.radio-name').textContent = station.name;
        li.querySelector('.radio-link').textContent = station.url;
        li.querySelector('[data-action="up"]').disabled = index === 0;
        li.querySelector('[data-action="down"]').disabled = index === stations.length - 1;
        list.append(li);
      });
      this.$('radio-empty').hidden = stations.length > 0;
      this.renderNow();
    }

    // -- Playing
    async play(id) {
      const station = this.Directory.findStation(this.directory, id);
      if (!station) return;
      const token = ++this.startToken;
      this.showError('');
      this.playingId = station.id;
      this.soundPath = null;
      this.render();
      const path = await this.Sound.soundPath(station.url, this.win.fetch && this.win.fetch.bind(this.win));
      if (token !== this.startToken) return;
      this.soundPath = path;
      await this.engine.playTracks([stationTrack(station, path)], 0);
      if (token !== this.startToken) return;
      // The program reads the station's titles on its own connection.
      this.post('radioNowPlaying', { id: station.id, url: station.url });
      this.renderNow();
    }

    stop() {
      this.startToken += 1;
      const wasPlaying = this.playingId !== null;
      this.playingId = null;
      if (this.engine.track && this.engine.track.stream) this.engine.stop();
      if (wasPlaying) this.post('radioNowPlaying', {});
      this.render();
    }

    onTrack() {
      const track = this.engine.track;
      if (this.playingId !== null && !(track && track.stream && track.stationId === this.playingId)) {
        // Something else plays now: stop watching the station.
        if (!(track && track.stream)) {
          this.playingId = null;
          this.post('radioNowPlaying', {});
          this.render();
        }
      }
      this.renderNow();
    }

    onTitle(id, title) {
      const track = this.engine.track;
      if (id !== this.playingId || !track || !track.stream || track.stationId !== id) return false;
      this.engine.setStreamTitle(title);
      this.renderNow();
      return true;
    }

    renderNow() {
      const track = this.engine.track;
      const current = this.playingId !== null && track && track.stream && track.stationId === this.playingId ? track : null;
      const station = this.playingId === null ? null : this.Directory.findStation(this.directory, this.playingId);
      this.$('radio-now').hidden = !station;
      if (!station) return;
      this.$('radio-now-station').textContent = station.name;
      const title = current && current.streamTitle;
      this.$('radio-now-title').textContent = title
        || (current ? (this.engine.playing ? 'Live' : 'Connecting…') : 'Connecting…');
      this.$('radio-sound-note').textContent = this.soundPath ? this.Sound.NOTES[this.soundPath] : '';
      this.$('radio-sound-note').classList.toggle('warn', this.soundPath === 'direct');
    }

    showError(text) {
      const box = this.$('radio-error');
      box.textContent = text;
      box.hidden = !text;
    }

    // -- Video
    openVideo(link) {
      const id = videoIdFromLink(link);
      if (!id) {
        this.showVideoState('Paste a video link (youtube.com/watch?v=… or youtu.be/…).', true);
        return;
      }
      this.closeVideo();
      this.video = { id, token: randomToken(this.win.crypto) };
      this.$('video-frame').hidden = false;
      this.$('video-bar').hidden = false;
      this.showVideoState('Loading…');
      this.layoutVideo('load');
    }

    closeVideo() {
      if (!this.video) return;
      this.post('youtubeEmbed', { action: 'clear', token: this.video.token });
      this.video = null;
      this.$('video-frame').hidden = true;
      this.$('video-bar').hidden = true;
    }

    videoVisible() {
      if (this.section.hidden || this.doc.documentElement.classList.contains('mini')) return false;
      return ![...this.doc.querySelectorAll('dialog')].some((dialog) => dialog.open);
    }

    layoutVideo(action = 'layout') {
      if (!this.video) return;
      const frame = this.$('video-frame').getBoundingClientRect();
      const area = this.doc.querySelector('.views');
      const viewport = area ? area.getBoundingClientRect() : { left: 0, top: 0, width: this.win.innerWidth, height: this.win.innerHeight };
      const visible = this.videoVisible() && frame.width > 0 && frame.height > 0;
      this.post('youtubeEmbed', overlayMessage(action, this.video.token, this.video.id, frame, viewport, visible));
    }

    onVideoEvent(detail) {
      if (!this.video || !detail || detail.token !== this.video.token) return;
      this.video.last = detail;
      this.showVideoState(videoStateText(detail), Number.isInteger(detail.error));
    }

    showVideoState(text, isError = false) {
      const state = this.$('video-state');
      state.textContent = text;
      state.classList.toggle('error', isError);
      if (isError && !this.video) this.$('video-bar').hidden = false;
    }
  }

  return { videoIdFromLink, videoStateText, overlayMessage, stationTrack, randomToken, STATION_ERROR, RadioView };
}));
