// Spotify: the one client of the "spotifyRemote" bridge, and the Spotify part
// of Settings (first-time setup, connect, cancel, disconnect, what the
// sign-in may do, the automatic visualizer). Each failure is shown next to
// the control that was used. The Spotify views build on `SpotifyRemote`.
(function (root, factory) {
  const api = factory(root);
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.QuillmereSpotify = api;
}(typeof globalThis !== 'undefined' ? globalThis : this, function (root) {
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
      changed: () => render(doc, settings),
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
  };
}));
