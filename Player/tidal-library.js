// The TIDAL view and the TIDAL part of Settings: the signed-in account's
// collection, mixes, playlists and search, favourites and playlist edits, and
// previews played by the program's hidden TIDAL page. Everything goes through
// the "tidalRemote" bridge; its replies are values or one sentence, which is
// shown where the action was taken.
(function (root, factory) {
  const commonJS = typeof module === 'object' && module.exports;
  const api = factory(root, commonJS ? require('./skins.js') : root.QuillmereSkins);
  if (commonJS) module.exports = api;
  else {
    root.QuillmereTidal = api;
    const start = () => api.start(root);
    if (root.document.readyState === 'loading') root.document.addEventListener('DOMContentLoaded', start, { once: true });
    else start();
  }
}(typeof globalThis !== 'undefined' ? globalThis : this, function (root, Page) {
  'use strict';

  // A service that hands out next cursors for ever (or the same one again)
  // must not make the page load without end.
  const MAX_PAGES = 40;
  const STATUS_POLL_MS = 2000;
  const PREVIEW_POLL_MS = 500;

  const VIEWS = [
    { id: 'songs', label: 'Songs' },
    { id: 'albums', label: 'Albums' },
    { id: 'playlists', label: 'My playlists' },
    { id: 'savedPlaylists', label: 'Saved playlists' },
    { id: 'dailyMixes', label: 'Daily mixes' },
    { id: 'discoveryMixes', label: 'Discovery mixes' },
    { id: 'newReleaseMixes', label: 'New releases' },
  ];
  const SEARCH_TYPES = ['tracks', 'albums', 'artists', 'playlists'];

  // ---- Pure logic -------------------------------------------------------

  const text = (value) => (typeof value === 'string' ? value : '');

  // A row as the program sends it; anything else is left out.
  function readRow(value) {
    if (!value || typeof value !== 'object' || !text(value.id) || !text(value.type)) return null;
    const row = {};
    for (const key of ['id', 'type', 'title', 'artist', 'album', 'artistId', 'albumId', 'artwork', 'duration']) row[key] = text(value[key]);
    return row;
  }

  // "PT3M5S" (ISO 8601, as TIDAL writes durations) to "3:05"; "" when unreadable.
  function formatDuration(value) {
    const match = /^P(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+(?:\.\d+)?)S)?)?$/.exec(text(value));
    if (!match || value === 'P' || value === 'PT') return '';
    const [, days, hours, minutes, seconds] = match;
    const total = Math.round((Number(days || 0) * 24 + Number(hours || 0)) * 3600 + Number(minutes || 0) * 60 + Number(seconds || 0));
    const h = Math.floor(total / 3600);
    const m = Math.floor((total % 3600) / 60);
    const s = String(total % 60).padStart(2, '0');
    return h ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
  }

  function formatSeconds(value) {
    const total = Math.max(0, Math.floor(Number(value) || 0));
    return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
  }

  function rowSubtitle(row) {
    const parts = [];
    if (row.type === 'albums' || row.type === 'tracks') {
      if (row.artist) parts.push(row.artist);
      if (row.type === 'tracks' && row.album) parts.push(row.album);
    }
    if (row.type === 'artists') parts.push('Artist');
    if (row.type === 'playlists') parts.push('Playlist');
    return parts.join(' · ');
  }

  // A track id from what a person pastes: a TIDAL link or the bare number.
  function trackIdFrom(value) {
    const input = text(value).trim();
    if (/^\d{1,20}$/.test(input)) return input;
    const match = /(?:^|\/)track\/(\d{1,20})(?:[/?#]|$)/.exec(input);
    return match ? match[1] : '';
  }

  // One listing (a view, a drill-down, a search): its rows, the cursor of the
  // next page, and a generation that makes answers to an abandoned listing
  // harmless.
  class Pager {
    constructor(request) {
      this.request = request;
      this.rows = [];
      this.cursor = '';
      this.pages = 0;
      this.done = false;
      this.loading = false;
      this.seen = new Set();
      this.searchId = '';
    }

    // The body of the next page's "library" request, or null.
    next() {
      if (this.done || this.loading || this.pages >= MAX_PAGES) return null;
      const body = { action: 'library', ...this.request };
      if (this.pages > 0) body.cursor = this.cursor;
      if (this.searchId) body.id = this.searchId;
      this.loading = true;
      return body;
    }

    accept(page) {
      this.loading = false;
      this.pages += 1;
      const rows = Array.isArray(page && page.rows) ? page.rows.map(readRow).filter(Boolean) : [];
      this.rows.push(...rows);
      if (page && text(page.searchId)) this.searchId = page.searchId;
      const more = text(page && page.more);
      // A cursor seen before would fetch a page seen before.
      if (!more || this.seen.has(more) || this.pages >= MAX_PAGES) this.done = true;
      else {
        this.seen.add(more);
        this.cursor = more;
      }
      return rows;
    }

    fail() {
      this.loading = false;
      this.done = true;
    }
  }

  function accountLine(status) {
    const account = (status && status.account) || {};
    if (!account.configured) return 'TIDAL sign-in is not set up in this build of Quillmere.';
    return text(account.message) || (account.signedIn ? 'Signed in to TIDAL.' : 'Not signed in to TIDAL.');
  }

  // ---- The page ---------------------------------------------------------

  const ROW_CLASSES = { art: 'tidal-art', words: 'tidal-words', title: 'tidal-title', subtitle: 'tidal-sub', time: 'tidal-time' };

  function start(win) {
    const doc = win.document;
    const $ = (id) => doc.getElementById(id);
    const section = $('view-tidal');
    if (!section || !win.quillmereBridge) return;
    const post = (body) => win.quillmereBridge.post('tidalRemote', body);

    let status = null;
    let pager = null;
    let generation = 0;
    const trail = [];
    let playlists = null;
    const favorites = new Set();
    let preview = null;
    let previewTimer = 0;

    // -- Notices where the action was taken
    const viewNotice = (message, isError = true) => Page.showNote($('tidal-notice'), message, isError);

    // -- Status and Settings
    async function refreshStatus() {
      try {
        status = await post({ action: 'status' });
      } catch (error) {
        status = null;
        Page.showNote($('tidal-settings-note'), error.message, true);
      }
      renderSettings();
      renderView();
      return status;
    }
    let statusPoll = 0;
    function renderSettings() {
      const account = (status && status.account) || {};
      $('tidal-account-status').textContent = status ? accountLine(status) : 'TIDAL is not available outside the app.';
      $('tidal-sign-in').hidden = Boolean(account.signedIn) || Boolean(account.pending);
      $('tidal-sign-in').disabled = !account.configured;
      $('tidal-sign-in-cancel').hidden = !account.pending;
      $('tidal-sign-out').hidden = !account.signedIn;
      $('tidal-app-status').textContent = status ? text(status.message) : '';
      const connected = Boolean(status && status.connected);
      $('tidal-app-connect').hidden = connected;
      $('tidal-app-disconnect').hidden = !connected;
      $('tidal-app-secret').disabled = connected;
      $('tidal-app-id').disabled = connected;
      if (status && !$('tidal-app-id').value) $('tidal-app-id').value = text(status.clientId);
      win.clearTimeout(statusPoll);
      if (account.pending) statusPoll = win.setTimeout(refreshStatus, STATUS_POLL_MS);
    }
    async function accountAction(action) {
      Page.showNote($('tidal-settings-note'), '');
      try {
        status = await post({ action });
      } catch (error) {
        Page.showNote($('tidal-settings-note'), error.message, true);
      }
      renderSettings();
      if (action === 'accountDisconnect') resetListing();
      renderView();
    }
    $('tidal-sign-in').addEventListener('click', () => accountAction('accountConnect'));
    $('tidal-sign-in-cancel').addEventListener('click', () => accountAction('accountCancel'));
    $('tidal-sign-out').addEventListener('click', () => accountAction('accountDisconnect'));
    async function connectApp() {
      Page.showNote($('tidal-settings-note'), '');
      const secret = $('tidal-app-secret');
      try {
        status = await post({ action: 'connect', clientId: $('tidal-app-id').value, secret: secret.value });
      } catch (error) {
        Page.showNote($('tidal-settings-note'), error.message, true);
      }
      // The secret stays in the program only.
      secret.value = '';
      renderSettings();
    }
    $('tidal-app-connect').addEventListener('click', connectApp);
    // Enter in these fields would submit (and close) the Settings dialog.
    for (const field of [$('tidal-app-id'), $('tidal-app-secret')]) {
      field.addEventListener('keydown', (event) => {
        if (event.key !== 'Enter') return;
        event.preventDefault();
        connectApp();
      });
    }
    $('tidal-app-disconnect').addEventListener('click', async () => {
      try {
        status = await post({ action: 'disconnect' });
      } catch (error) {
        Page.showNote($('tidal-settings-note'), error.message, true);
      }
      renderSettings();
    });
    const settingsDialog = $('skins-dialog');
    if (settingsDialog) {
      new win.MutationObserver(() => { if (settingsDialog.open) refreshStatus(); })
        .observe(settingsDialog, { attributes: true, attributeFilter: ['open'] });
    }

    // -- Listings
    const list = $('tidal-list');
    const picker = $('tidal-view-select');
    for (const view of VIEWS) {
      const option = doc.createElement('option');
      option.value = view.id;
      option.textContent = view.label;
      picker.append(option);
    }

    function resetListing() {
      generation += 1;
      pager = null;
      trail.length = 0;
      playlists = null;
      list.replaceChildren();
    }

    function open(request, title) {
      generation += 1;
      pager = new Pager(request);
      $('tidal-title').textContent = title || '';
      $('tidal-back').hidden = trail.length === 0;
      list.replaceChildren();
      viewNotice('');
      loadMore();
    }

    async function loadMore() {
      if (!pager) return;
      const body = pager.next();
      if (!body) return;
      const mine = generation;
      const current = pager;
      $('tidal-loading').hidden = false;
      try {
        const page = await post(body);
        if (mine !== generation) return;
        const rows = current.accept(page);
        for (const row of rows) list.append(rowElement(row));
        if (!current.rows.length) showEmpty(current.request.view === 'search' ? 'Nothing found on TIDAL.' : 'Nothing here yet.');
      } catch (error) {
        if (mine !== generation) return;
        current.fail();
        viewNotice(error.message);
      } finally {
        if (mine === generation) $('tidal-loading').hidden = true;
      }
      // Fill the visible part of the list before waiting for a scroll.
      if (mine === generation && !current.done && list.scrollHeight <= list.clientHeight + 40) loadMore();
    }
    list.addEventListener('scroll', () => {
      if (list.scrollTop + list.clientHeight >= list.scrollHeight - 160) loadMore();
    });

    function showEmpty(message) {
      const empty = doc.createElement('li');
      empty.className = 'tidal-empty-row';
      empty.textContent = message;
      list.append(empty);
    }

    function iconButton(label, path, onClick) { return Page.rowButton(doc, 'tidal-row-button', label, path, onClick); }

    function rowElement(row) {
      const item = doc.createElement('li');
      item.className = `tidal-row tidal-${row.type}`;
      item.dataset.id = row.id;
      item.tabIndex = 0;
      item.append(...Page.rowCells(doc, ROW_CLASSES, {
        artwork: row.artwork, title: row.title, subtitle: rowSubtitle(row), time: formatDuration(row.duration),
      }));

      if (row.type === 'tracks' || row.type === 'albums') {
        const saved = favorites.has(`${row.type}/${row.id}`) || pager?.request.view === (row.type === 'tracks' ? 'songs' : 'albums');
        if (saved) favorites.add(`${row.type}/${row.id}`);
        const heart = iconButton(saved ? 'Remove from My Collection' : 'Add to My Collection',
          'M10 16.5s-6-3.6-6-8A3.3 3.3 0 0 1 10 6a3.3 3.3 0 0 1 6 2.5c0 4.4-6 8-6 8z', (button) => toggleFavorite(row, button, item));
        heart.classList.add('tidal-heart');
        heart.setAttribute('aria-pressed', String(saved));
        item.append(heart);
      }
      if (row.type === 'tracks') {
        item.append(iconButton('Add to a TIDAL playlist', 'M10 5v10M5 10h10', (button) => choosePlaylist(row, button, item)));
        item.append(iconButton('Play preview', 'M7 5v10l8-5z', () => startPreview(row, item)));
        item.addEventListener('dblclick', () => startPreview(row, item));
      } else {
        item.addEventListener('click', () => drillInto(row));
      }
      item.addEventListener('keydown', (event) => {
        if (event.key !== 'Enter') return;
        if (row.type === 'tracks') startPreview(row, item);
        else drillInto(row);
      });
      return item;
    }

    function drillInto(row) {
      const view = { albums: 'albumTracks', playlists: 'playlistTracks', artists: 'artistAlbums' }[row.type];
      if (!view) return;
      trail.push({ request: pager.request, title: $('tidal-title').textContent });
      open({ view, id: row.id }, row.title);
    }
    $('tidal-back').addEventListener('click', () => {
      const previous = trail.pop();
      if (previous) open(previous.request, previous.title);
    });
    picker.addEventListener('change', () => {
      trail.length = 0;
      $('tidal-search').value = '';
      open({ view: picker.value }, '');
    });
    $('tidal-search-form').addEventListener('submit', (event) => {
      event.preventDefault();
      const query = $('tidal-search').value.trim();
      if (!query) return;
      trail.length = 0;
      open({ view: 'search', search: query, type: $('tidal-search-type').value }, `Search: ${query}`);
    });

    // -- Edits
    function rowNotice(item, message) { Page.rowNote(item, 'tidal-row-note', message, 6000); }

    async function toggleFavorite(row, button, item) {
      const key = `${row.type}/${row.id}`;
      const saved = !favorites.has(key);
      button.disabled = true;
      try {
        await post({ action: 'favorite', id: row.id, type: row.type, saved });
        if (saved) favorites.add(key);
        else favorites.delete(key);
        button.setAttribute('aria-pressed', String(saved));
        button.title = saved ? 'Remove from My Collection' : 'Add to My Collection';
      } catch (error) {
        rowNotice(item, error.message);
      } finally {
        button.disabled = false;
      }
    }

    async function ownPlaylists() {
      if (playlists) return playlists;
      const found = [];
      const mine = new Pager({ view: 'playlists' });
      for (let body = mine.next(); body; body = mine.next()) {
        found.push(...mine.accept(await post(body)));
      }
      playlists = found.filter((row) => row.type === 'playlists');
      return playlists;
    }

    async function choosePlaylist(row, button, item) {
      const menu = $('tidal-playlist-menu');
      menu.replaceChildren();
      try {
        for (const list of await ownPlaylists()) {
          const choice = doc.createElement('button');
          choice.type = 'button';
          choice.textContent = list.title || 'Untitled playlist';
          choice.addEventListener('click', async () => {
            menu.hidden = true;
            try {
              await post({ action: 'addTrack', id: row.id, playlist: list.id });
              rowNotice(item, `Added to ${list.title || 'the playlist'}.`);
            } catch (error) {
              rowNotice(item, error.message);
            }
          });
          menu.append(choice);
        }
      } catch (error) {
        rowNotice(item, error.message);
        return;
      }
      if (!menu.children.length) {
        rowNotice(item, 'Create a TIDAL playlist first.');
        return;
      }
      const box = button.getBoundingClientRect();
      const host = section.getBoundingClientRect();
      menu.style.top = `${box.bottom - host.top + 2}px`;
      menu.style.right = `${Math.max(6, host.right - box.right)}px`;
      menu.hidden = false;
    }
    doc.addEventListener('click', (event) => {
      const menu = $('tidal-playlist-menu');
      if (!menu.hidden && !menu.contains(event.target)) menu.hidden = true;
    });

    $('tidal-new-playlist').addEventListener('click', async () => {
      const dialog = $('tidal-name-dialog');
      $('tidal-name-input').value = '';
      // Escape closes without an answer: the one an earlier Create left must not count.
      dialog.returnValue = '';
      dialog.showModal();
      dialog.addEventListener('close', async () => {
        if (dialog.returnValue !== 'ok') return;
        try {
          const made = await post({ action: 'createPlaylist', name: $('tidal-name-input').value });
          if (playlists) playlists.unshift({ ...readRow({ ...made, type: 'playlists' }) });
          viewNotice(`Created ${text(made && made.title)}.`, false);
          if (pager && pager.request.view === 'playlists') open({ view: 'playlists' }, '');
        } catch (error) {
          viewNotice(error.message);
        }
      }, { once: true });
    });

    // -- Previews
    function renderPreview(record) {
      const bar = $('tidal-preview');
      bar.hidden = !preview;
      for (const row of list.querySelectorAll('.tidal-row.current')) row.classList.remove('current');
      if (!preview) return;
      $('tidal-preview-title').textContent = preview.row.title;
      if (record && typeof record === 'object') {
        const duration = Number(record.duration) || 0;
        const position = Math.min(Number(record.position) || 0, duration || Infinity);
        preview.playing = record.state === 'PLAYING' && !record.ended;
        $('tidal-preview-time').textContent = `${formatSeconds(position)} / ${formatSeconds(duration)}`;
        const seek = $('tidal-preview-seek');
        seek.max = String(Math.max(duration, 1));
        if (!preview.seeking) seek.value = String(position);
      }
      $('tidal-preview-toggle').setAttribute('aria-pressed', String(Boolean(preview.playing)));
      $('tidal-preview-toggle').title = preview.playing ? 'Pause preview' : 'Play preview';
      const current = list.querySelector(`.tidal-row[data-id="${CSS.escape(preview.row.id)}"]`);
      if (current) current.classList.add('current');
    }

    async function command(action, value) {
      if (!preview) return;
      try {
        const record = await post(value === undefined ? { action } : { action, value });
        if (record && typeof record === 'object') renderPreview(record);
      } catch (error) {
        Page.showNote($('tidal-preview-note'), error.message, true);
      }
    }

    function pollPreview() {
      win.clearInterval(previewTimer);
      previewTimer = win.setInterval(() => { if (preview && preview.playing) command('playback'); }, PREVIEW_POLL_MS);
    }

    async function startPreview(row, item) {
      const engine = win.quillmerePlayer && win.quillmerePlayer.engine;
      if (engine && engine.playing && typeof engine.pause === 'function') engine.pause();
      preview = { row, playing: false, seeking: false };
      Page.showNote($('tidal-preview-note'), 'Loading preview…', false);
      renderPreview(null);
      try {
        const record = await post({ action: 'start', id: row.id, volume: Number($('tidal-preview-volume').value) / 100 });
        if (!preview || preview.row !== row) return;
        Page.showNote($('tidal-preview-note'), '');
        renderPreview(record);
        pollPreview();
      } catch (error) {
        if (preview && preview.row === row) {
          preview = null;
          renderPreview(null);
        }
        rowNotice(item, error.message);
        Page.showNote($('tidal-preview-note'), '');
      }
    }

    $('tidal-preview-toggle').addEventListener('click', () => command(preview && preview.playing ? 'pause' : 'play'));
    $('tidal-preview-stop').addEventListener('click', async () => {
      win.clearInterval(previewTimer);
      preview = null;
      renderPreview(null);
      await post({ action: 'stop' }).catch(() => null);
    });
    const seek = $('tidal-preview-seek');
    seek.addEventListener('input', () => { if (preview) preview.seeking = true; });
    seek.addEventListener('change', () => {
      if (!preview) return;
      preview.seeking = false;
      command('seek', Number(seek.value));
    });
    $('tidal-preview-volume').addEventListener('input', (event) => {
      if (preview) command('volume', Number(event.target.value) / 100);
    });

    // -- The view as a whole
    function renderView() {
      const account = (status && status.account) || {};
      const signedIn = Boolean(account.signedIn);
      $('tidal-signed-out').hidden = signedIn;
      $('tidal-browser').hidden = !signedIn;
      $('tidal-signed-out-text').textContent = status ? accountLine(status) : 'TIDAL is not available outside the app.';
      if (signedIn && !pager) open({ view: picker.value || 'songs' }, '');
      if (!signedIn && pager) resetListing();
    }
    $('tidal-open-settings').addEventListener('click', () => {
      const dialog = $('skins-dialog');
      if (dialog && !dialog.open) dialog.showModal();
    });
    // Shown by the page's tabs; the first showing asks for the status.
    new win.MutationObserver(() => { if (!section.hidden) refreshStatus(); })
      .observe(section, { attributes: true, attributeFilter: ['hidden'] });
    const linkForm = $('tidal-link-form');
    linkForm.addEventListener('submit', async (event) => {
      event.preventDefault();
      const id = trackIdFrom($('tidal-link').value);
      const note = $('tidal-link-note');
      if (!id) {
        Page.showNote(note, 'Paste a TIDAL track link or number.', true);
        return;
      }
      try {
        const details = await post({ action: 'track', id });
        const row = { id, type: 'tracks', title: text(details.title), artist: text(details.artist), album: text(details.album),
          artistId: '', albumId: '', artwork: text(details.artwork), duration: '' };
        Page.showNote(note, '');
        list.prepend(rowElement(row));
      } catch (error) {
        Page.showNote(note, error.message, true);
      }
    });

    refreshStatus();
    win.quillmereTidal = { refreshStatus, open: (view) => open({ view }, ''), state: () => ({ status, pager, preview }) };
  }

  return { start, Pager, readRow, formatDuration, formatSeconds, rowSubtitle, trackIdFrom, accountLine, MAX_PAGES, VIEWS, SEARCH_TYPES };
}));
