// Spotify: the one client of the "spotifyRemote" bridge, the Spotify part of
// Settings (first-time setup, connect, cancel, disconnect, what the sign-in
// may do, the automatic visualizer) and the Spotify view (the library and the
// catalog, the person's devices and what plays on them, likes, Spotify
// playlists, and a Spotify playlist imported into a playlist of the page's).
// Each failure is shown next to the control that was used.
(function (root, factory) {
  const commonJS = typeof module === 'object' && module.exports;
  const api = factory(root, commonJS ? require('./skins.js') : root.QuillmereSkins);
  if (commonJS) module.exports = api;
  else root.QuillmereSpotify = api;
}(typeof globalThis !== 'undefined' ? globalThis : this, function (root, Page) {
  'use strict';

  const BRIDGE = 'spotifyRemote';
  const FALLBACK_KEY = 'quillmere-spotify-browser-fallback';
  const CUSTOM_REDIRECT = 'quillmere-spotify://callback';
  const LOOPBACK_REDIRECT = 'http://127.0.0.1:41973/spotify/callback';

  // ---- Pure logic -------------------------------------------------------

  // A failure the bridge answered with: its sentence, and what to offer.
  class SpotifyError extends Error {
    constructor(text, details = {}) {
      super(text);
      this.name = 'SpotifyError';
      this.reconnect = details.reconnect === true;
      this.retryAfter = Number.isInteger(details.retryAfter) && details.retryAfter > 0 ? details.retryAfter : 0;
      this.temporary = details.temporary === true;
      this.needsStreamingPermission = details.needsStreamingPermission === true;
      this.needsEditPermission = details.needsEditPermission === true;
    }
  }

  // Every reply of the bridge is a value: {"value": …} on success, an object
  // with "error" otherwise. Anything else is not the bridge's.
  function readReply(reply) {
    if (reply && typeof reply === 'object' && !Array.isArray(reply)) {
      if (typeof reply.error === 'string') return { ok: false, error: new SpotifyError(reply.error, reply) };
      if ('value' in reply) return { ok: true, value: reply.value };
    }
    return { ok: false, error: new SpotifyError('Spotify gave an answer the page cannot read.', { temporary: true }) };
  }

  // The bridge's body: every value is text.
  function message(action, fields = {}) {
    const body = { action };
    for (const [key, value] of Object.entries(fields)) {
      if (value === undefined || value === null) continue;
      body[key] = String(value);
    }
    return body;
  }

  function connectMessage(setup) {
    return message('connect', {
      clientId: (setup.clientId || '').trim(),
      redirect: setup.browserFallback ? 'loopback' : 'custom',
      editAccess: Boolean(setup.editAccess),
      discoveryAccess: Boolean(setup.discoveryAccess),
    });
  }

  function parseConfiguration(value) {
    const v = value && typeof value === 'object' ? value : {};
    const flag = (name) => v[name] === true;
    return {
      clientId: typeof v.clientId === 'string' ? v.clientId : '',
      usesBundledClient: flag('usesBundledClient'),
      connected: flag('connected'),
      persistent: flag('persistent'),
      restoreUnavailable: flag('restoreUnavailable'),
      canStream: flag('canStream'),
      canReadLibrary: flag('canReadLibrary'),
      canReadDiscovery: flag('canReadDiscovery'),
      canEditPlaylists: flag('canEditPlaylists'),
      canLike: flag('canLike'),
      automaticSpectrum: flag('automaticSpectrum'),
    };
  }

  // What the account row says and offers.
  function accountView(config, connecting) {
    if (connecting) {
      return {
        status: 'Waiting for Spotify…',
        detail: 'Finish signing in in your browser, then come back here.',
        connect: null, cancel: true, disconnect: false, state: 'connecting',
      };
    }
    if (config.connected) {
      return {
        status: config.persistent ? 'Connected' : 'Connected for this session',
        detail: config.persistent
          ? 'Quillmere stays signed in through restarts.'
          : 'No keyring could keep the sign-in: connect again after Quillmere restarts.',
        connect: 'Reconnect', cancel: false, disconnect: true, state: 'connected',
      };
    }
    if (config.restoreUnavailable) {
      return {
        status: 'Saved sign-in locked',
        detail: 'Connect to unlock the keyring that holds it.',
        connect: 'Connect', cancel: false, disconnect: true, state: 'locked',
      };
    }
    return {
      status: 'Not connected',
      detail: config.usesBundledClient
        ? 'Sign in with your Spotify account.'
        : 'Enter your Client ID in First-time setup, then connect.',
      connect: 'Connect', cancel: false, disconnect: false, state: 'signed-out',
    };
  }

  const PERMISSIONS = [
    ['canStream', 'Play in Quillmere'],
    ['canReadLibrary', 'Read your library'],
    ['canReadDiscovery', 'Recently played and top items'],
    ['canEditPlaylists', 'Edit playlists'],
    ['canLike', 'Like songs and albums'],
  ];

  function permissionRows(config) {
    return PERMISSIONS.map(([key, label]) => ({ key, label, granted: config[key] === true }));
  }

  // A failure that points at First-time setup opens it.
  function pointsAtSetup(text) {
    return /First-time setup|Client ID/.test(String(text));
  }

  function waitText(seconds) {
    if (!(seconds > 0)) return '';
    if (seconds < 90) return `Spotify takes requests again in ${seconds} s.`;
    const minutes = Math.ceil(seconds / 60);
    if (minutes < 90) return `Spotify takes requests again in ${minutes} min.`;
    return `Spotify takes requests again in ${Math.ceil(minutes / 60)} h.`;
  }

  function failureText(error) {
    const text = error && error.message ? error.message : String(error);
    const wait = error instanceof SpotifyError ? waitText(error.retryAfter) : '';
    return wait ? `${text} ${wait}` : text;
  }

  // ---- The Spotify view: pure logic ------------------------------------------

  const SPOTIFY_ID = /^[A-Za-z0-9]{22}$/;
  // The program's own playback page, in the device picker until Spotify lists it.
  const LOCAL_DEVICE = 'quillmere-local';
  const LOCAL_NAME = 'Quillmere';
  // No more than this many pages of one list: a list that keeps offering
  // more must not make the page load without end.
  const MAX_PAGES = 60;
  // Spotify plays at most 50 tracks given one by one, and answers about 40 likes at once.
  const LONGEST_SEQUENCE = 50;
  const MOST_LIKES_ASKED = 40;

  const VIEWS = [
    { id: 'playlists', label: 'Playlists' },
    { id: 'songs', label: 'Liked songs' },
    { id: 'albums', label: 'Albums' },
    { id: 'recentAlbums', label: 'Recently played' },
    { id: 'topAlbums', label: 'Top albums' },
    { id: 'newReleases', label: 'New releases' },
    { id: 'upNext', label: 'Up next' },
  ];

  // What the person sees when the program's own playback page reports trouble.
  const PLAYER_EVENT_TEXTS = {
    initialization_error: 'Spotify can’t play inside Quillmere here: this computer’s web engine has no Widevine. Choose another Spotify device.',
    authentication_error: 'Spotify didn’t accept Quillmere’s sign-in for playback. Reconnect Spotify in Settings.',
    account_error: 'Playing inside Quillmere needs Spotify Premium.',
    playback_error: 'Spotify couldn’t play that in Quillmere.',
    autoplay_failed: 'Press Play to start Spotify in Quillmere.',
    connection_failed: 'Quillmere couldn’t connect to Spotify for playback.',
  };
  const LOCAL_START_TIMEOUT_MS = 30000;
  const LOCAL_TIMEOUT_TEXT = 'Spotify didn’t start in Quillmere. Try again, or choose another device.';

  const textOf = (value) => (typeof value === 'string' ? value : '');

  function playerEventText(event) {
    return PLAYER_EVENT_TEXTS[event] || '';
  }

  // A row as the bridge sends it; anything else is left out.
  function readRow(value) {
    if (!value || typeof value !== 'object' || !SPOTIFY_ID.test(textOf(value.id)) || !textOf(value.kind)) return null;
    return {
      id: value.id,
      kind: value.kind,
      title: textOf(value.title),
      artist: textOf(value.artist),
      album: textOf(value.album),
      duration: Number.isInteger(value.duration) && value.duration > 0 ? value.duration : 0,
      position: Number.isInteger(value.position) ? value.position : 0,
      playable: value.playable !== false,
      albumId: textOf(value.albumId),
      artwork: textOf(value.artwork),
      year: textOf(value.year),
    };
  }

  function formatMs(ms) {
    const total = Math.max(0, Math.floor((Number(ms) || 0) / 1000));
    const hours = Math.floor(total / 3600);
    const minutes = Math.floor((total % 3600) / 60);
    const seconds = String(total % 60).padStart(2, '0');
    return hours ? `${hours}:${String(minutes).padStart(2, '0')}:${seconds}` : `${minutes}:${seconds}`;
  }

  function rowSubtitle(row) {
    if (row.kind === 'track') return [row.artist, row.album].filter(Boolean).join(' · ');
    if (row.kind === 'album') return [row.artist, row.year].filter(Boolean).join(' · ');
    if (row.kind === 'playlist') return row.artist ? `Playlist · ${row.artist}` : 'Playlist';
    if (row.kind === 'artist') return 'Artist';
    return '';
  }

  // The playlist id in what a person pastes: a Spotify link or URI, or the
  // bare id. Anything else goes as it is, for the program to refuse in words.
  function playlistIdFromLink(text) {
    const value = textOf(text).trim();
    if (SPOTIFY_ID.test(value)) return value;
    const uri = /^spotify:(?:user:[^:]+:)?playlist:([A-Za-z0-9]{22})$/.exec(value);
    if (uri) return uri[1];
    try {
      const url = new URL(value);
      if ((url.protocol === 'https:' || url.protocol === 'http:') && /(^|\.)spotify\.com$/.test(url.hostname)) {
        const parts = url.pathname.split('/').filter(Boolean);
        const at = parts.indexOf('playlist');
        if (at >= 0 && SPOTIFY_ID.test(parts[at + 1] || '')) return parts[at + 1];
      }
    } catch { /* not a link */ }
    return value;
  }

  // One listing (a view, a search, one playlist, album or artist): its rows
  // and where the next page starts. Answers for a listing that was left are
  // dropped by the view through its generation.
  class BrowsePager {
    constructor(request) {
      this.request = request;
      this.rows = [];
      this.nextOffset = 0;
      this.pages = 0;
      this.done = false;
      this.loading = false;
    }

    // The fields of the next page's "browse" message, or null.
    next() {
      if (this.done || this.loading || this.pages >= MAX_PAGES) return null;
      this.loading = true;
      return { ...this.request, offset: this.nextOffset };
    }

    accept(page) {
      this.loading = false;
      this.pages += 1;
      const rows = Array.isArray(page && page.rows) ? page.rows.map(readRow).filter(Boolean) : [];
      this.rows.push(...rows);
      const next = page && page.nextOffset;
      if (Number.isInteger(next) && next > this.nextOffset && this.pages < MAX_PAGES) this.nextOffset = next;
      else this.done = true;
      return rows;
    }

    fail() {
      this.loading = false;
      this.done = true;
    }
  }

  // What "playSelection" plays for a row: an album, playlist or artist as
  // itself; a song of an album or playlist within it, from its place; any
  // other song with the songs after it in the list (up to Spotify's limit).
  function selectionFor(row, request, rows) {
    if (row.kind === 'album' || row.kind === 'playlist' || row.kind === 'artist') {
      return { kind: row.kind, context: row.id };
    }
    if ((request.view === 'playlist' || request.view === 'album') && SPOTIFY_ID.test(textOf(request.id))) {
      return { kind: request.view, context: request.id, position: row.position, id: row.id };
    }
    const tracks = rows.filter((r) => r.kind === 'track' && r.playable);
    const from = tracks.findIndex((r) => r.id === row.id && r.position === row.position);
    const sequence = (from >= 0 ? tracks.slice(from) : [row]).slice(0, LONGEST_SEQUENCE).map((r) => r.id);
    return { id: row.id, sequence: sequence.join(',') };
  }

  function likedUri(row) {
    return row.kind === 'track' || row.kind === 'album' ? `spotify:${row.kind}:${row.id}` : '';
  }

  // The "likedItems" questions for these URIs, at most 40 in each.
  function likeQuestions(uris) {
    const questions = [];
    for (let i = 0; i < uris.length; i += MOST_LIKES_ASKED) questions.push(uris.slice(i, i + MOST_LIKES_ASKED));
    return questions;
  }

  function nextRepeat(mode) {
    return { off: 'context', context: 'track' }[mode] || 'off';
  }

  // The devices Spotify lists, and the program's own page while Spotify does not list it yet.
  function deviceChoices(reply, localDevice) {
    const list = Array.isArray(reply && reply.devices) ? reply.devices : [];
    const choices = [];
    for (const device of list) {
      if (!device || typeof device !== 'object' || !textOf(device.id)) continue;
      const local = device.id === localDevice;
      choices.push({
        id: device.id,
        name: local ? `${LOCAL_NAME} (this computer)` : textOf(device.name) || 'Spotify device',
        type: textOf(device.type),
        active: device.is_active === true,
        local,
      });
    }
    // Until Spotify lists the program's own page, it is offered to start (or, once it runs, by its id).
    if (!choices.some((choice) => choice.local)) {
      choices.push({ id: localDevice || LOCAL_DEVICE, name: `${LOCAL_NAME} (this computer)`, type: 'Computer', active: false, local: true });
    }
    return choices;
  }

  function imageOf(images) {
    if (!Array.isArray(images)) return '';
    const fitting = images.find((image) => image && Number.isInteger(image.width) && image.width >= 200 && image.width <= 350);
    const chosen = fitting || images[0];
    return chosen && typeof chosen.url === 'string' ? chosen.url : '';
  }

  // What the now-playing bar shows of the player's state (the Web API's own
  // record), `age` milliseconds after it arrived.
  function nowPlaying(state, age = 0) {
    if (!state || typeof state !== 'object') return null;
    const item = state.item && typeof state.item === 'object' ? state.item : null;
    const device = state.device && typeof state.device === 'object' ? state.device : {};
    const duration = item && Number.isFinite(item.duration_ms) ? item.duration_ms : 0;
    const playing = state.is_playing === true;
    const progress = Number.isFinite(state.progress_ms) ? state.progress_ms : 0;
    const artists = item && Array.isArray(item.artists) ? item.artists.map((a) => textOf(a && a.name)).filter(Boolean) : [];
    const album = item && item.album && typeof item.album === 'object' ? item.album : {};
    return {
      id: item && SPOTIFY_ID.test(textOf(item.id)) ? item.id : '',
      kind: item && item.type === 'episode' ? 'episode' : 'track',
      title: item ? textOf(item.name) : '',
      artist: artists.join(', ') || (item && item.show ? textOf(item.show.name) : ''),
      artwork: imageOf(album.images) || (item ? imageOf(item.images) : ''),
      duration,
      position: Math.min(progress + (playing ? Math.max(0, age) : 0), duration || Infinity),
      playing,
      shuffle: state.shuffle_state === true,
      repeat: ['off', 'context', 'track'].includes(state.repeat_state) ? state.repeat_state : 'off',
      device: textOf(device.id),
      deviceName: textOf(device.name),
      volume: Number.isInteger(device.volume_percent) ? device.volume_percent : null,
      supportsVolume: device.supports_volume !== false,
    };
  }

  // Titles and names as the library and Spotify both might write them:
  // without case, accents, punctuation or a trailing "(feat. …)" or "- Remastered".
  function foldForMatch(text) {
    return textOf(text)
      .normalize('NFKD')
      .replace(/[\u0300-\u036f]/g, '')
      .toLowerCase()
      .replace(/\s[-–—]\s.*(remaster|version|edit|mix|live|mono|stereo).*$/, '')
      .replace(/[([][^)\]]*(feat\.?|ft\.|with|remaster|version|edit|live)[^)\]]*[)\]]/g, '')
      .replace(/&/g, ' and ')
      .replace(/[^\p{L}\p{N}]+/gu, ' ')
      .trim();
  }

  // The library's tracks for imported songs: same title, and an artist that
  // holds Spotify's first artist; the album decides between several.
  function matchSongs(songs, libraryTracks) {
    const byTitle = new Map();
    for (const track of libraryTracks || []) {
      const key = foldForMatch(track.title);
      if (!key) continue;
      if (!byTitle.has(key)) byTitle.set(key, []);
      byTitle.get(key).push(track);
    }
    const matched = [];
    const missing = [];
    for (const song of songs || []) {
      const candidates = byTitle.get(foldForMatch(song.title)) || [];
      const artist = foldForMatch(song.artist);
      const byArtist = candidates.filter((track) => {
        const theirs = foldForMatch(track.artist || track.albumArtist);
        return !artist || theirs === artist || ` ${theirs} `.includes(` ${artist} `);
      });
      const album = foldForMatch(song.album);
      const best = byArtist.find((track) => album && foldForMatch(track.album) === album) || byArtist[0];
      if (best) matched.push(best);
      else missing.push(song);
    }
    return { matched, missing };
  }

  function importSummary(name, matched, missing) {
    if (!matched) return `None of the songs of “${name}” are in your library.`;
    const songs = matched === 1 ? '1 song' : `${matched} songs`;
    if (!missing) return `Imported “${name}”: ${songs}.`;
    return `Imported “${name}”: ${songs}; ${missing} not in your library.`;
  }

  // ---- The bridge's one client --------------------------------------------

  // Resolves with the action's value; rejects with a SpotifyError (also for
  // a refused request, whose text the bridge gives as an error).
  class SpotifyRemote {
    constructor(bridge) {
      this.bridge = bridge;
    }

    async call(action, fields) {
      let reply;
      try {
        reply = await this.bridge.post(BRIDGE, message(action, fields));
      } catch (error) {
        throw new SpotifyError(error && error.message ? error.message : String(error));
      }
      const read = readReply(reply);
      if (!read.ok) throw read.error;
      return read.value;
    }
  }

  // ---- The Settings part: state and actions ------------------------------

  // Holds what the section shows; `changed` renders it. Errors are kept per
  // control ("account" for connect, cancel and disconnect; "spectrum" for the
  // switch) and cleared when that control is used again.
  class SpotifySettings {
    constructor({ remote, storage, changed }) {
      this.remote = remote;
      this.storage = storage;
      this.changed = changed || (() => {});
      // Others that follow the account (the Spotify view).
      this.listeners = [];
      this.config = parseConfiguration({});
      this.loaded = false;
      this.connecting = false;
      this.busy = false;
      this.errors = { account: '', spectrum: '' };
      this.setupOpen = false;
      this.setup = {
        clientId: '',
        browserFallback: this.readFallback(),
        editAccess: false,
        discoveryAccess: false,
      };
    }

    readFallback() {
      try {
        return this.storage && this.storage.getItem(FALLBACK_KEY) === '1';
      } catch {
        return false;
      }
    }

    setSetup(changes) {
      Object.assign(this.setup, changes);
      if ('browserFallback' in changes && this.storage) {
        try {
          this.storage.setItem(FALLBACK_KEY, this.setup.browserFallback ? '1' : '0');
        } catch { /* private storage: the choice lasts for this page */ }
      }
      this.changed();
    }

    async refresh() {
      try {
        const value = await this.remote.call('configuration');
        this.config = parseConfiguration(value);
        if (!this.loaded && !this.setup.clientId) this.setup.clientId = this.config.clientId;
        this.loaded = true;
        // A first visit without a usable client opens the setup.
        if (!this.config.connected && !this.config.usesBundledClient && !this.config.clientId) this.setupOpen = true;
      } catch (error) {
        this.errors.account = failureText(error);
      }
      this.changed();
      return this.config;
    }

    async connect() {
      if (this.connecting) return;
      this.connecting = true;
      this.errors.account = '';
      this.changed();
      try {
        await this.remote.call('connect', connectMessage(this.setup));
        this.setup.editAccess = false;
        this.setup.discoveryAccess = false;
        this.setupOpen = false;
      } catch (error) {
        this.errors.account = failureText(error);
        if (pointsAtSetup(error.message)) this.setupOpen = true;
      }
      this.connecting = false;
      await this.refresh();
    }

    async cancel() {
      this.errors.account = '';
      try {
        await this.remote.call('cancelConnect');
      } catch (error) {
        this.errors.account = failureText(error);
        this.changed();
      }
    }

    async disconnect() {
      if (this.busy) return;
      this.busy = true;
      this.errors.account = '';
      this.changed();
      try {
        await this.remote.call('disconnect');
      } catch (error) {
        this.errors.account = failureText(error);
      }
      this.busy = false;
      await this.refresh();
    }

    async setAutomaticSpectrum(enabled) {
      this.errors.spectrum = '';
      const before = this.config.automaticSpectrum;
      this.config.automaticSpectrum = Boolean(enabled);
      this.changed();
      try {
        const stored = await this.remote.call('setAutomaticSpectrum', { enabled: Boolean(enabled) });
        this.config.automaticSpectrum = stored === true;
      } catch (error) {
        this.config.automaticSpectrum = before;
        this.errors.spectrum = failureText(error);
      }
      this.changed();
    }
  }

  // ---- The Spotify view: its DOM --------------------------------------------

  const STATE_POLL_MS = 3000;
  const TICK_MS = 500;
  const HEART = 'M10 16.5s-6-3.6-6-8A3.3 3.3 0 0 1 10 6a3.3 3.3 0 0 1 6 2.5c0 4.4-6 8-6 8z';
  const PLAY = 'M7 5v10l8-5z';
  const ROW_CLASSES = {
    art: 'spotify-art', words: 'spotify-words', title: 'spotify-row-title', subtitle: 'spotify-row-sub', time: 'spotify-time',
  };
  const QUEUE = 'M4 6h9M4 10h9M4 14h5M14 12v5M11.5 14.5h5';
  const ADD = 'M10 5v10M5 10h10';

  // The view over `remote`, for the signed-in account of `settings`.
  // `hooks.libraryTracks()` gives the library's tracks and
  // `hooks.savePlaylist(name, tracks)` makes a playlist of the page's of
  // them (answering it); `hooks.engine` is the page's player, paused when
  // Spotify starts in Quillmere.
  class SpotifyView {
    constructor({ win, remote, settings, hooks = {} }) {
      this.win = win;
      this.doc = win.document;
      this.remote = remote;
      this.settings = settings;
      this.hooks = hooks;
      this.$ = (id) => this.doc.getElementById(id);
      this.section = this.$('view-spotify');
      this.list = this.$('spotify-list');
      this.pager = null;
      this.generation = 0;
      this.trail = [];
      this.liked = new Map();
      this.destinations = null;
      this.devices = [];
      this.device = '';
      this.localDevice = '';
      this.localStarting = null;
      this.state = null;
      this.stateAt = 0;
      this.stateTimer = 0;
      this.tickTimer = 0;
      this.retryUntil = 0;
      this.stateFailed = false;
      this.configurationChecked = false;
      this.seeking = false;
      this.wire();
      settings.listeners.push(() => this.renderAccount());
      this.renderAccount();
    }

    // Shown by the page's tabs in a window that is not hidden: a minimised
    // window neither asks Spotify for the state nor ticks the position.
    get visible() {
      return Boolean(this.section) && !this.section.hidden && !this.doc.hidden;
    }

    wire() {
      const { $ } = this;
      const picker = $('spotify-view-select');
      for (const view of VIEWS) {
        const option = this.doc.createElement('option');
        option.value = view.id;
        option.textContent = view.label;
        picker.append(option);
      }
      picker.addEventListener('change', () => {
        this.trail.length = 0;
        $('spotify-search').value = '';
        this.open({ view: picker.value }, '');
      });
      $('spotify-search-form').addEventListener('submit', (event) => {
        event.preventDefault();
        const query = $('spotify-search').value.trim();
        if (!query) return;
        this.trail.length = 0;
        this.open({ view: 'search', query, type: $('spotify-search-type').value }, `Search: ${query}`);
      });
      $('spotify-artist-group').addEventListener('change', (event) => {
        if (this.pager && this.pager.request.view === 'artist') {
          this.open({ ...this.pager.request, group: event.target.value }, $('spotify-title').textContent);
        }
      });
      $('spotify-back').addEventListener('click', () => {
        const previous = this.trail.pop();
        if (previous) this.open(previous.request, previous.title);
      });
      this.list.addEventListener('scroll', () => {
        if (this.list.scrollTop + this.list.clientHeight >= this.list.scrollHeight - 160) this.loadMore();
      });
      $('spotify-open-settings').addEventListener('click', () => {
        const dialog = $('skins-dialog');
        if (dialog && !dialog.open) dialog.showModal();
      });
      $('spotify-new-playlist').addEventListener('click', async () => {
        const made = await this.createPlaylist((text) => this.notice(text));
        if (made) this.notice(`Created the Spotify playlist “${made.title}”.`, false);
      });
      $('spotify-import-form').addEventListener('submit', (event) => {
        event.preventDefault();
        this.importPlaylist();
      });
      $('spotify-device').addEventListener('change', (event) => this.chooseDevice(event.target.value));
      $('spotify-devices-refresh').addEventListener('click', () => this.refreshDevices());
      $('spotify-toggle').addEventListener('click', () => this.command(this.state && this.state.playing ? 'pause' : 'play'));
      $('spotify-next').addEventListener('click', () => this.command('next'));
      $('spotify-previous').addEventListener('click', () => this.command('previous'));
      $('spotify-shuffle').addEventListener('click', () => {
        if (this.state) this.setting('shuffle', String(!this.state.shuffle));
      });
      $('spotify-repeat').addEventListener('click', () => {
        if (this.state) this.setting('repeat', nextRepeat(this.state.repeat));
      });
      $('spotify-volume').addEventListener('change', (event) => this.setting('volume', event.target.value));
      const seek = $('spotify-now-seek');
      seek.addEventListener('input', () => { this.seeking = true; });
      seek.addEventListener('change', () => {
        this.seeking = false;
        if (!this.state || !this.state.duration) return;
        // Spotify takes no seek to 0 ms; the very start is 1 ms in.
        const position = Math.max(1, Math.round((Number(seek.value) / 1000) * this.state.duration));
        this.act(() => this.remote.call('seek', { position, device: this.state.device }), 'now');
      });
      $('spotify-now-like').addEventListener('click', () => this.toggleNowLiked());
      this.doc.addEventListener('click', (event) => {
        const menu = $('spotify-playlist-menu');
        if (!menu.hidden && !menu.contains(event.target)) menu.hidden = true;
      });
      this.win.addEventListener('quillmere-spotify-player', (event) => this.onPlayerEvent(event.detail || {}));
      // Shown by the page's tabs: the first showing loads, and the player's state is followed while it shows.
      new this.win.MutationObserver(() => this.onShown()).observe(this.section, { attributes: true, attributeFilter: ['hidden'] });
      this.doc.addEventListener('visibilitychange', () => this.onShown());
    }

    // -- Where failures are said
    notice(message, isError = true) { Page.showNote(this.$('spotify-notice'), message, isError); }
    nowNote(message, isError = true) { Page.showNote(this.$('spotify-now-note'), message, isError); }
    deviceNote(message, isError = true) { Page.showNote(this.$('spotify-device-note'), message, isError); }

    rowNote(item, message) { Page.rowNote(item, 'spotify-row-note', message, 8000); }

    // Runs one action; its failure is said at `where` ("now", "device", or a row).
    async act(run, where) {
      try {
        const value = await run();
        return { ok: true, value };
      } catch (error) {
        const text = failureText(error);
        if (where === 'now') this.nowNote(text);
        else if (where === 'device') this.deviceNote(text);
        else if (where && where.nodeType) this.rowNote(where, text);
        else this.notice(text);
        if (error.retryAfter) this.retryUntil = Date.now() + error.retryAfter * 1000;
        if (error.reconnect) this.settings.refresh();
        return { ok: false, error };
      }
    }

    // -- The account
    renderAccount() {
      const { config } = this.settings;
      const signedIn = config.connected;
      this.$('spotify-signed-out').hidden = signedIn;
      this.$('spotify-browser').hidden = !signedIn;
      if (!signedIn) {
        this.$('spotify-signed-out-text').textContent = this.settings.loaded
          ? 'Connect your Spotify account in Settings to browse your library and play on your Spotify devices.'
          : 'Spotify is not available outside the app.';
        this.reset();
        return;
      }
      if (this.visible && !this.pager) this.start();
    }

    onShown() {
      if (!this.visible) {
        this.win.clearTimeout(this.stateTimer);
        this.win.clearInterval(this.tickTimer);
        this.stateTimer = 0;
        return;
      }
      if (!this.settings.loaded) {
        this.settings.refresh();
        return;
      }
      if (this.settings.config.connected) this.start();
    }

    start() {
      if (!this.pager) this.open({ view: this.$('spotify-view-select').value || 'playlists' }, '');
      if (!this.devices.length) this.refreshDevices();
      this.pollState();
    }

    reset() {
      this.generation += 1;
      this.pager = null;
      this.trail.length = 0;
      this.destinations = null;
      this.liked.clear();
      this.localDevice = '';
      this.list.replaceChildren();
      this.win.clearTimeout(this.stateTimer);
      this.stateTimer = 0;
    }

    // -- Listings
    open(request, title) {
      this.generation += 1;
      this.pager = new BrowsePager(request);
      this.$('spotify-title').textContent = title || '';
      this.$('spotify-back').hidden = this.trail.length === 0;
      const group = this.$('spotify-artist-group');
      group.hidden = request.view !== 'artist';
      group.value = request.group || 'album';
      this.list.replaceChildren();
      this.list.scrollTop = 0;
      this.notice('');
      this.loadMore();
    }

    async loadMore() {
      const pager = this.pager;
      if (!pager) return;
      const fields = pager.next();
      if (!fields) return;
      const mine = this.generation;
      this.$('spotify-loading').hidden = false;
      try {
        const page = await this.remote.call('browse', fields);
        if (mine !== this.generation) return;
        const rows = pager.accept(page);
        for (const row of rows) this.list.append(this.rowElement(row));
        // A restored sign-in says what it may do once its token is renewed.
        if (!this.configurationChecked) {
          this.configurationChecked = true;
          this.settings.refresh();
        }
        if (!pager.rows.length) this.showEmpty(pager.request.view === 'search' ? 'Nothing found on Spotify.' : 'Nothing here yet.');
        this.askLikes(rows, mine);
      } catch (error) {
        if (mine !== this.generation) return;
        pager.fail();
        this.notice(failureText(error));
      } finally {
        if (mine === this.generation) this.$('spotify-loading').hidden = true;
      }
      // Fill what shows before waiting for a scroll.
      if (mine === this.generation && !pager.done && this.list.scrollHeight <= this.list.clientHeight + 40) this.loadMore();
    }

    showEmpty(message) {
      const empty = this.doc.createElement('li');
      empty.className = 'spotify-empty-row';
      empty.textContent = message;
      this.list.append(empty);
    }

    iconButton(label, path, onClick) { return Page.rowButton(this.doc, 'spotify-row-button', label, path, onClick); }

    rowElement(row) {
      const { doc } = this;
      const item = doc.createElement('li');
      item.className = `spotify-row spotify-${row.kind}${row.playable ? '' : ' unplayable'}`;
      item.dataset.id = row.id;
      item.tabIndex = 0;
      item.append(...Page.rowCells(doc, ROW_CLASSES, {
        artwork: row.artwork || (row.kind === 'track' && this.pager ? this.pager.request.artwork : ''),
        title: row.title,
        subtitle: rowSubtitle(row),
        time: row.duration ? formatMs(row.duration) : '',
      }));

      const uri = likedUri(row);
      if (uri) {
        const heart = this.iconButton('Like', HEART, (button) => this.toggleLiked(uri, button, item));
        heart.classList.add('spotify-heart');
        heart.dataset.uri = uri;
        this.showLiked(heart, this.liked.get(uri));
        item.append(heart);
      }
      if (row.kind === 'track') {
        item.append(this.iconButton('Add to the queue', QUEUE, () => this.enqueue(row, item)));
        // Offered whatever the sign-in allows: without edit access, the answer says how to get it.
        item.append(this.iconButton('Add to a Spotify playlist', ADD, (button) => this.choosePlaylist(row, button, item)));
        if (this.state && this.state.id === row.id) item.classList.add('current');
      }
      const play = this.iconButton(row.kind === 'artist' ? 'Play the artist' : 'Play', PLAY, () => this.play(row, item));
      play.classList.add('spotify-play');
      item.append(play);
      if (row.kind === 'track') item.addEventListener('dblclick', () => this.play(row, item));
      else item.addEventListener('click', () => this.drillInto(row));
      item.addEventListener('keydown', (event) => {
        if (event.key !== 'Enter' || event.target !== item) return;
        if (row.kind === 'track') this.play(row, item);
        else this.drillInto(row);
      });
      return item;
    }

    drillInto(row) {
      const view = { album: 'album', playlist: 'playlist', artist: 'artist' }[row.kind];
      if (!view || !this.pager) return;
      this.trail.push({ request: this.pager.request, title: this.$('spotify-title').textContent });
      this.open({ view, id: row.id, ...(row.artwork ? { artwork: row.artwork } : {}) }, row.title);
    }

    // -- Likes
    showLiked(button, liked) {
      button.setAttribute('aria-pressed', String(liked === true));
      button.title = liked ? 'Remove from your Spotify library' : 'Save to your Spotify library';
      button.setAttribute('aria-label', button.title);
    }

    async askLikes(rows, generation) {
      const view = this.pager && this.pager.request.view;
      const uris = rows.map(likedUri).filter((uri) => uri && !this.liked.has(uri));
      // What the person's own library lists is saved there.
      if (view === 'songs' || view === 'albums') {
        for (const uri of uris) this.liked.set(uri, true);
        this.renderLikes();
        return;
      }
      for (const question of likeQuestions(uris)) {
        let answer;
        try {
          answer = await this.remote.call('likedItems', { uris: question.join(',') });
        } catch {
          return;  // Hearts stay empty; a like says what is wrong.
        }
        if (generation !== this.generation || !Array.isArray(answer)) return;
        question.forEach((uri, index) => this.liked.set(uri, answer[index] === true));
        this.renderLikes();
      }
    }

    renderLikes() {
      for (const heart of this.list.querySelectorAll('.spotify-heart')) this.showLiked(heart, this.liked.get(heart.dataset.uri));
      const now = this.$('spotify-now-like');
      if (now.dataset.uri) this.showLiked(now, this.liked.get(now.dataset.uri));
    }

    async toggleLiked(uri, button, where) {
      const liked = this.liked.get(uri) !== true;
      button.disabled = true;
      const done = await this.act(() => this.remote.call('setLiked', { uris: uri, liked }), where);
      button.disabled = false;
      if (!done.ok) return;
      this.liked.set(uri, liked);
      this.renderLikes();
    }

    toggleNowLiked() {
      const button = this.$('spotify-now-like');
      if (button.dataset.uri) this.toggleLiked(button.dataset.uri, button, 'now');
    }

    // -- Playing
    target() {
      return this.device && this.device !== LOCAL_DEVICE ? this.device : undefined;
    }

    async play(row, item) {
      if (!this.pager) return;
      const selection = selectionFor(row, this.pager.request, this.pager.rows);
      const done = await this.act(() => this.remote.call('playSelection', { ...selection, device: this.target() }), item);
      if (done.ok) this.pollState(600);
    }

    async enqueue(row, item) {
      const done = await this.act(() => this.remote.call('enqueue', { id: row.id, device: this.target() }), item);
      if (done.ok) this.rowNote(item, 'Added to the Spotify queue.');
    }

    async command(action) {
      const device = this.state && this.state.device ? this.state.device : this.target();
      const done = await this.act(() => this.remote.call(action, { device }), 'now');
      if (done.ok) {
        this.nowNote('');
        if (this.state && (action === 'play' || action === 'pause')) {
          this.state = { ...this.state, playing: action === 'play' };
          this.renderNow();
        }
        this.pollState(500);
      }
    }

    async setting(name, value) {
      if (!this.state || !this.state.device) {
        this.nowNote('Choose a Spotify playback device first.');
        return;
      }
      const done = await this.act(() => this.remote.call(name, { value, device: this.state.device }), 'now');
      if (!done.ok) return this.renderNow();
      this.nowNote('');
      if (name === 'shuffle') this.state.shuffle = value === 'true';
      if (name === 'repeat') this.state.repeat = value;
      if (name === 'volume') this.state.volume = Number(value);
      this.renderNow();
    }

    // -- The player's state
    pollState(delay = 0) {
      this.win.clearTimeout(this.stateTimer);
      this.stateTimer = this.win.setTimeout(() => this.readState(), delay);
    }

    async readState() {
      this.stateTimer = 0;
      if (!this.visible || !this.settings.config.connected) return;
      if (Date.now() >= this.retryUntil) {
        try {
          const state = await this.remote.call('state');
          this.state = nowPlaying(state);
          this.stateAt = Date.now();
          // Reading the state again clears only what reading it said before.
          if (this.stateFailed) this.nowNote('');
          this.stateFailed = false;
        } catch (error) {
          if (error.retryAfter) this.retryUntil = Date.now() + error.retryAfter * 1000;
          this.nowNote(failureText(error));
          this.stateFailed = true;
        }
        this.renderNow();
      }
      if (this.visible && this.settings.config.connected && !this.stateTimer) this.pollState(STATE_POLL_MS);
    }

    renderNow() {
      const { $ } = this;
      const now = this.state;
      const age = now && now.playing ? Date.now() - this.stateAt : 0;
      const shown = now ? { ...now, position: Math.min(now.position + age, now.duration || Infinity) } : null;
      $('spotify-now').classList.toggle('idle', !shown || !shown.title);
      $('spotify-now-title').textContent = shown && shown.title ? shown.title : 'Nothing playing on Spotify';
      $('spotify-now-sub').textContent = shown && shown.title
        ? [shown.artist, shown.deviceName && `on ${shown.deviceName}`].filter(Boolean).join(' · ')
        : 'Play a song, album or playlist from the list.';
      const art = $('spotify-now-art');
      art.style.backgroundImage = shown && shown.artwork ? `url("${shown.artwork.replace(/"/g, '%22')}")` : '';
      art.classList.toggle('has-art', Boolean(shown && shown.artwork));
      const toggle = $('spotify-toggle');
      toggle.setAttribute('aria-pressed', String(Boolean(shown && shown.playing)));
      toggle.title = shown && shown.playing ? 'Pause' : 'Play';
      $('spotify-shuffle').setAttribute('aria-pressed', String(Boolean(shown && shown.shuffle)));
      const repeat = $('spotify-repeat');
      repeat.dataset.mode = shown ? shown.repeat : 'off';
      repeat.title = `Repeat: ${{ off: 'off', context: 'all', track: 'one' }[repeat.dataset.mode]}`;
      const seek = $('spotify-now-seek');
      seek.disabled = !shown || !shown.duration;
      if (!this.seeking) seek.value = shown && shown.duration ? String(Math.round((shown.position / shown.duration) * 1000)) : '0';
      seek.style.setProperty('--fill', `${Number(seek.value) / 10}%`);
      $('spotify-now-position').textContent = formatMs(shown ? shown.position : 0);
      $('spotify-now-duration').textContent = formatMs(shown ? shown.duration : 0);
      const volume = $('spotify-volume');
      volume.disabled = !shown || !shown.device || !shown.supportsVolume;
      if (shown && shown.volume !== null && this.doc.activeElement !== volume) volume.value = String(shown.volume);
      volume.style.setProperty('--fill', `${volume.value}%`);
      const like = $('spotify-now-like');
      const uri = shown && shown.id && shown.kind === 'track' ? `spotify:track:${shown.id}` : '';
      like.hidden = !uri;
      if (uri && like.dataset.uri !== uri) {
        like.dataset.uri = uri;
        if (!this.liked.has(uri)) {
          this.remote.call('likedItems', { uris: uri }).then((answer) => {
            if (Array.isArray(answer)) this.liked.set(uri, answer[0] === true);
            this.renderLikes();
          }, () => {});
        }
      }
      if (uri) this.showLiked(like, this.liked.get(uri));
      else delete like.dataset.uri;
      for (const row of this.list.querySelectorAll('.spotify-row.current')) row.classList.remove('current');
      if (uri) {
        for (const row of this.list.querySelectorAll(`.spotify-track[data-id="${shown.id}"]`)) row.classList.add('current');
      }
      this.followPlayingDevice();
      this.win.clearInterval(this.tickTimer);
      if (shown && shown.playing && this.visible) this.tickTimer = this.win.setInterval(() => this.renderTick(), TICK_MS);
    }

    renderTick() {
      if (!this.state || !this.state.playing || this.seeking) return;
      const position = Math.min(this.state.position + (Date.now() - this.stateAt), this.state.duration || Infinity);
      const seek = this.$('spotify-now-seek');
      if (this.state.duration) seek.value = String(Math.round((position / this.state.duration) * 1000));
      seek.style.setProperty('--fill', `${Number(seek.value) / 10}%`);
      this.$('spotify-now-position').textContent = formatMs(position);
      if (this.state.duration && position >= this.state.duration) this.pollState(300);
    }

    // -- Devices
    async refreshDevices() {
      const done = await this.act(() => this.remote.call('devices'), 'device');
      if (done.ok) {
        this.devices = deviceChoices(done.value, this.localDevice);
        if (!this.localStarting) this.deviceNote('');
      }
      this.renderDevices();
      this.followPlayingDevice();
    }

    // The device that plays is the one the picker shows, and the one the next play goes to.
    followPlayingDevice() {
      const playing = this.state && this.state.device;
      if (!playing || this.localStarting || !this.devices.some((d) => d.id === playing)) return;
      this.device = playing;
      this.$('spotify-device').value = playing;
    }

    renderDevices() {
      const select = this.$('spotify-device');
      select.textContent = '';
      const active = this.doc.createElement('option');
      active.value = '';
      active.textContent = this.devices.length > 1 ? 'Play on: the active device' : 'Play on: the active device (open Spotify somewhere)';
      select.append(active);
      for (const device of this.devices) {
        const option = this.doc.createElement('option');
        option.value = device.id;
        option.textContent = `${device.name}${device.type && !device.local ? ` · ${device.type}` : ''}${device.active ? ' · playing' : ''}`;
        select.append(option);
      }
      if (![...select.options].some((option) => option.value === this.device)) this.device = '';
      select.value = this.device;
    }

    async chooseDevice(id) {
      this.deviceNote('');
      if (id === LOCAL_DEVICE) return this.startLocal();
      // Another choice while Quillmere starts: the page may start, but is not chosen.
      if (this.localStarting) {
        this.win.clearTimeout(this.localStarting.timer);
        this.localStarting = null;
      }
      this.device = id;
      if (!id) return;
      // What plays elsewhere moves here; nothing playing, the next play goes here.
      if (this.state && this.state.device && this.state.device !== id) {
        const done = await this.act(() => this.remote.call('transfer', { device: id, play: this.state.playing }), 'device');
        if (done.ok) this.pollState(800);
      }
    }

    async startLocal() {
      this.deviceNote('Starting Spotify in Quillmere…', false);
      const waiting = {};
      this.localStarting = waiting;
      waiting.timer = this.win.setTimeout(() => this.localFailed(waiting, LOCAL_TIMEOUT_TEXT), LOCAL_START_TIMEOUT_MS);
      const engine = this.hooks.engine;
      const done = await this.act(() => this.remote.call('localStart'), 'device');
      if (!done.ok) {
        if (this.localStarting === waiting) {
          this.win.clearTimeout(waiting.timer);
          this.localStarting = null;
          this.$('spotify-device').value = this.device;
        }
        return;
      }
      if (engine && engine.playing && typeof engine.pause === 'function') engine.pause();
    }

    // `refreshAccess`: the token was refused, so the next one is a new one.
    localFailed(waiting, text, refreshAccess = false) {
      if (this.localStarting !== waiting) return;
      this.win.clearTimeout(waiting.timer);
      this.localStarting = null;
      this.localDevice = '';
      this.deviceNote(text);
      this.remote.call('localStop', { refreshAccess }).catch(() => {});
      if (this.device === LOCAL_DEVICE) this.device = '';
      this.$('spotify-device').value = this.device;
    }

    async onPlayerEvent(detail) {
      const event = textOf(detail.event);
      const device = textOf(detail.device);
      if (event === 'ready' && device) {
        this.localDevice = device;
        const waiting = this.localStarting;
        if (waiting) {
          this.win.clearTimeout(waiting.timer);
          this.localStarting = null;
        }
        // Chosen only when the person asked for it; a page that comes back by itself is just listed.
        if (waiting) this.device = device;
        await this.refreshDevices();
        if (!waiting) return;
        this.device = device;
        this.$('spotify-device').value = device;
        this.deviceNote('Quillmere is ready to play Spotify on this computer.', false);
        if (this.state && this.state.playing) {
          this.act(() => this.remote.call('transfer', { device, play: true }), 'device');
        }
        return;
      }
      if (event === 'not_ready') {
        if (device && device === this.localDevice) this.localDevice = '';
        return;
      }
      const text = playerEventText(event);
      if (!text) return;
      if (this.localStarting) this.localFailed(this.localStarting, text, event === 'authentication_error');
      else this.deviceNote(text);
    }

    // -- Spotify playlists
    async createPlaylist(onFailure) {
      const dialog = this.$('spotify-name-dialog');
      const input = this.$('spotify-name-input');
      input.value = '';
      dialog.returnValue = '';
      dialog.showModal();
      const chosen = await new Promise((resolve) => dialog.addEventListener('close', () => resolve(dialog.returnValue === 'ok'), { once: true }));
      if (!chosen) return null;
      try {
        const made = await this.remote.call('createPlaylist', { name: input.value });
        if (this.destinations) this.destinations.unshift({ id: made.id, title: made.title, group: 'editable' });
        if (this.pager && this.pager.request.view === 'playlists' && !this.trail.length) this.open({ view: 'playlists' }, '');
        return made;
      } catch (error) {
        onFailure(failureText(error));
        return null;
      }
    }

    async choosePlaylist(row, button, item) {
      const menu = this.$('spotify-playlist-menu');
      menu.replaceChildren();
      if (!this.destinations) {
        try {
          this.destinations = await this.remote.call('playlistDestinations');
        } catch (error) {
          this.rowNote(item, failureText(error));
          return;
        }
      }
      const add = async (playlist) => {
        menu.hidden = true;
        const done = await this.act(() => this.remote.call('addToPlaylist', { playlist: playlist.id, id: row.id }), item);
        if (done.ok) this.rowNote(item, `Added to “${playlist.title}”.`);
      };
      const fresh = this.doc.createElement('button');
      fresh.type = 'button';
      fresh.className = 'spotify-menu-new';
      fresh.textContent = 'New playlist…';
      fresh.addEventListener('click', async () => {
        menu.hidden = true;
        const made = await this.createPlaylist((text) => this.rowNote(item, text));
        if (made) add(made);
      });
      menu.append(fresh);
      const editable = (this.destinations || []).filter((d) => d && d.group === 'editable');
      const others = (this.destinations || []).filter((d) => d && d.group !== 'editable');
      for (const destination of editable) {
        const choice = this.doc.createElement('button');
        choice.type = 'button';
        choice.textContent = destination.title || 'Untitled playlist';
        choice.addEventListener('click', () => add(destination));
        menu.append(choice);
      }
      if (others.length) {
        const note = this.doc.createElement('span');
        note.className = 'spotify-menu-note';
        note.textContent = `${others.length} more ${others.length === 1 ? 'playlist is' : 'playlists are'} someone else’s.`;
        menu.append(note);
      }
      const box = button.getBoundingClientRect();
      const host = this.section.getBoundingClientRect();
      menu.style.top = `${Math.max(4, box.bottom - host.top + 2)}px`;
      menu.style.right = `${Math.max(6, host.right - box.right)}px`;
      menu.hidden = false;
    }

    // -- Import into a playlist of the page's
    async importPlaylist() {
      const note = this.$('spotify-import-note');
      const link = this.$('spotify-import-link');
      const button = this.$('spotify-import');
      Page.showNote(note, 'Reading the Spotify playlist…', false);
      button.disabled = true;
      try {
        const value = await this.remote.call('playlist', { id: playlistIdFromLink(link.value) });
        const name = textOf(value && value.name) || 'Spotify playlist';
        const songs = Array.isArray(value && value.songs) ? value.songs : [];
        const tracks = this.hooks.libraryTracks ? this.hooks.libraryTracks() : [];
        const { matched, missing } = matchSongs(songs, tracks);
        if (matched.length && this.hooks.savePlaylist) this.hooks.savePlaylist(name, matched);
        Page.showNote(note, importSummary(name, matched.length, missing.length), !matched.length);
        if (matched.length) link.value = '';
      } catch (error) {
        Page.showNote(note, failureText(error), true);
      } finally {
        button.disabled = false;
      }
    }
  }

  function mountView(win, settings, hooks) {
    if (!settings || !win.document.getElementById('view-spotify')) return null;
    return new SpotifyView({ win, remote: settings.remote, settings, hooks });
  }

  // ---- The Settings part: its DOM ------------------------------------------

  function render(doc, settings) {
    const $ = (id) => doc.getElementById(id);
    const section = $('spotify-settings');
    if (!section) return;
    const { config } = settings;
    const view = accountView(config, settings.connecting);
    section.dataset.state = view.state;
    $('spotify-status').textContent = view.status;
    $('spotify-detail').textContent = view.detail;
    const connect = $('spotify-connect');
    connect.hidden = !view.connect;
    connect.textContent = view.connect || 'Connect';
    connect.disabled = settings.busy;
    $('spotify-cancel').hidden = !view.cancel;
    const disconnect = $('spotify-disconnect');
    disconnect.hidden = !view.disconnect;
    disconnect.disabled = settings.busy || settings.connecting;

    for (const [id, text] of [['spotify-error', settings.errors.account], ['spotify-spectrum-error', settings.errors.spectrum]]) {
      $(id).textContent = text;
      $(id).hidden = !text;
    }

    const list = $('spotify-permissions');
    list.textContent = '';
    list.hidden = !config.connected;
    for (const row of permissionRows(config)) {
      const li = doc.createElement('li');
      li.className = row.granted ? 'granted' : 'missing';
      li.textContent = row.label;
      li.title = row.granted ? 'Allowed' : 'Not allowed: reconnect with this access to add it';
      list.append(li);
    }

    $('spotify-automatic-spectrum').checked = config.automaticSpectrum;

    const setup = $('spotify-setup');
    if (setup.open !== settings.setupOpen) setup.open = settings.setupOpen;
    $('spotify-bundled').hidden = !config.usesBundledClient;
    $('spotify-client-field').hidden = config.usesBundledClient;
    const client = $('spotify-client-id');
    if (doc.activeElement !== client) client.value = settings.setup.clientId;
    $('spotify-browser-fallback').checked = settings.setup.browserFallback;
    $('spotify-edit-access').checked = settings.setup.editAccess || config.canEditPlaylists || config.canLike;
    $('spotify-edit-access').disabled = config.canEditPlaylists && config.canLike;
    $('spotify-discovery-access').checked = settings.setup.discoveryAccess || config.canReadDiscovery;
    $('spotify-discovery-access').disabled = config.canReadDiscovery;
    $('spotify-redirect-custom').textContent = CUSTOM_REDIRECT;
    $('spotify-redirect-loopback').textContent = LOOPBACK_REDIRECT;
  }

  // Wires the section of the Settings dialog; answers the settings object.
  function mount(win) {
    const doc = win.document;
    const $ = (id) => doc.getElementById(id);
    if (!$('spotify-settings') || !win.quillmereBridge) return null;
    const settings = new SpotifySettings({
      remote: new SpotifyRemote(win.quillmereBridge),
      storage: win.localStorage,
      changed: () => {
        render(doc, settings);
        for (const listener of settings.listeners) listener();
      },
    });
    $('spotify-connect').addEventListener('click', () => settings.connect());
    $('spotify-cancel').addEventListener('click', () => settings.cancel());
    $('spotify-disconnect').addEventListener('click', () => settings.disconnect());
    $('spotify-automatic-spectrum').addEventListener('change', (event) => settings.setAutomaticSpectrum(event.target.checked));
    $('spotify-client-id').addEventListener('input', (event) => { settings.setup.clientId = event.target.value; });
    $('spotify-client-id').addEventListener('keydown', (event) => {
      // Enter in the field connects instead of closing the dialog.
      if (event.key === 'Enter') {
        event.preventDefault();
        settings.connect();
      }
    });
    $('spotify-browser-fallback').addEventListener('change', (event) => settings.setSetup({ browserFallback: event.target.checked }));
    $('spotify-edit-access').addEventListener('change', (event) => settings.setSetup({ editAccess: event.target.checked }));
    $('spotify-discovery-access').addEventListener('change', (event) => settings.setSetup({ discoveryAccess: event.target.checked }));
    $('spotify-setup').addEventListener('toggle', () => { settings.setupOpen = $('spotify-setup').open; });
    render(doc, settings);
    settings.refresh();
    return settings;
  }

  return {
    SpotifyError, SpotifyRemote, SpotifySettings, readReply, message, connectMessage, parseConfiguration,
    accountView, permissionRows, pointsAtSetup, waitText, failureText, render, mount,
    CUSTOM_REDIRECT, LOOPBACK_REDIRECT,
    SpotifyView, mountView, BrowsePager, readRow, formatMs, rowSubtitle, playlistIdFromLink, selectionFor, likedUri,
    likeQuestions, nextRepeat, deviceChoices, nowPlaying, foldForMatch, matchSongs, importSummary, playerEventText,
    VIEWS, LOCAL_DEVICE, MAX_PAGES,
  };
}));
