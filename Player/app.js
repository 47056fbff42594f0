// Wires the player page: the library views and their hooks, the folder
// browser, playlists, the queue, the equalizer panel, skins and mini mode.
(function (root, factory) {
  const api = factory(root);
  if (typeof module === 'object' && module.exports) module.exports = api;
  else {
    root.QuillmereApp = api;
    api.installLibraryHooks(root);
    if (root.document.readyState === 'loading') root.document.addEventListener('DOMContentLoaded', () => api.start(root), { once: true });
    else api.start(root);
  }
}(typeof globalThis !== 'undefined' ? globalThis : this, function (root) {
  'use strict';

  const ROW_HEIGHT = 46;
  const OVERSCAN = 6;
  const MINI_MIN = 90;
  const MINI_MAX = 220;
  const QUEUE_SHOWN = 200;

  // ---- Pure logic -------------------------------------------------------

  function text(value) {
    return typeof value === 'string' ? value : '';
  }

  // The snapshot comes from the program, but a damaged record must never
  // break the view: anything unreadable is left out.
  function parseSnapshot(value) {
    const source = value && typeof value === 'object' ? value : {};
    const seen = new Set();
    const tracks = [];
    // The snapshot's own positions, which its folders name, mapped to the
    // tracks kept here (-1 for a record left out).
    const kept = [];
    for (const t of Array.isArray(source.tracks) ? source.tracks : []) {
      if (!t || typeof t.id !== 'string' || typeof t.url !== 'string' || seen.has(t.id)) {
        kept.push(-1);
        continue;
      }
      seen.add(t.id);
      const track = {
        id: t.id,
        url: t.url,
        title: text(t.title),
        artist: text(t.artist),
        album: text(t.album),
        source: 'library',
      };
      if (text(t.albumArtist)) track.albumArtist = t.albumArtist;
      if (Number.isFinite(t.duration) && t.duration >= 0) track.duration = t.duration;
      if (text(t.artwork)) track.artwork = t.artwork;
      if (text(t.duplicateOf)) track.duplicateOf = t.duplicateOf;
      kept.push(tracks.length);
      tracks.push(track);
    }
    const folders = [];
    let runStart = 0;
    for (const f of Array.isArray(source.folders) ? source.folders : []) {
      const count = f && Number.isInteger(f.count) && f.count >= 0 ? f.count : 0;
      const { members, runLength } = folderMembers(f && f.alreadyListed, count, runStart, kept);
      runStart += runLength;
      if (!f || typeof f.id !== 'string') continue;
      folders.push({
        id: f.id,
        name: text(f.name) || text(f.path) || 'Folder',
        path: text(f.path),
        count,
        unavailable: f.unavailable === true,
        members,
      });
    }
    const refreshHours = [0, 2, 4, 8].includes(source.refreshHours) ? source.refreshHours : 0;
    return {
      folders,
      tracks,
      duplicatesHidden: source.duplicatesHidden === true,
      refreshHours,
      notice: text(source.notice),
    };
  }

  // Tracks carry no folder id. The snapshot lists each track id once, folder
  // by folder, so a folder's tracks are one run of the list plus those it
  // shares with what came before (an earlier folder, such as its parent, or an
  // earlier file of its own with the same id), which it names by their
  // positions in "alreadyListed". Its run holds the rest of its count.
  function folderMembers(alreadyListed, count, runStart, kept) {
    const earlier = (Array.isArray(alreadyListed) ? alreadyListed : [])
      .filter((at) => Number.isInteger(at) && at >= 0 && at < kept.length);
    const runLength = Math.max(0, Math.min(count - earlier.length, kept.length - runStart));
    const members = new Set();
    for (let at = runStart; at < runStart + runLength; at += 1) if (kept[at] >= 0) members.add(kept[at]);
    for (const at of earlier) if (kept[at] >= 0) members.add(kept[at]);
    return { members: [...members], runLength };
  }

  function foldText(value) {
    // Most tags are plain ASCII; only the others need the slower Unicode path.
    if (!/[^\x00-\x7f]/.test(value)) return value.toLowerCase();
    return value.normalize('NFKD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
  }

  // Sorting and searching a large library must stay quick, so each track's
  // folded search text and sort keys are made once per snapshot. Keys pad
  // digit runs, which sorts "Track 9" before "Track 10" with plain string
  // comparison; empty fields sort last.
  const derived = new WeakMap();

  const PADDING = '000000000000';

  // Digit runs padded to twelve places, a loop rather than a replace with a
  // callback, which takes several times as long over 100,000 titles.
  function padDigitRuns(value) {
    let out = '';
    let copied = 0;
    for (let i = 0; i < value.length; i += 1) {
      const c = value.charCodeAt(i);
      if (c < 48 || c > 57) continue;
      let end = i + 1;
      while (end < value.length && value.charCodeAt(end) >= 48 && value.charCodeAt(end) <= 57) end += 1;
      if (end - i < PADDING.length) {
        out += value.slice(copied, i) + PADDING.slice(end - i);
        copied = i;
      }
      i = end - 1;
    }
    return out ? out + value.slice(copied) : value;
  }

  function sortKey(value) {
    const folded = padDigitRuns(foldText(value).trim());
    return folded ? `0${folded}` : '1';
  }

  function derive(snapshot) {
    let cache = derived.get(snapshot);
    if (!cache) {
      // `orders` and `search` come made with a snapshot taken off the main thread.
      cache = { searchText: null, sorted: new Map(), orders: null, search: null, shown: null };
      derived.set(snapshot, cache);
    }
    return cache;
  }

  // Each sort's key of a track, made with `key` (sortKey, or a memo of it).
  const SORT_FIELDS = {
    artist: (t, key) => `${key(t.albumArtist || t.artist)}\u0001${key(t.album)}\u0001${key(t.title)}`,
    album: (t, key) => `${key(t.album)}\u0001${key(t.title)}`,
    title: (t, key) => `${key(t.title)}\u0001${key(t.artist)}`,
  };

  // sortKey remembered per text: a library repeats its artists and albums,
  // and each sort uses the titles again.
  function memoSortKey() {
    const known = new Map();
    return (value) => {
      let key = known.get(value);
      if (key === undefined) {
        key = sortKey(value);
        known.set(value, key);
      }
      return key;
    };
  }

  // The tracks' positions in the order of one sort, ties in snapshot order.
  function sortOrder(tracks, sort, key = sortKey) {
    const field = SORT_FIELDS[sort];
    const keys = tracks.map((t) => field(t, key));
    const order = new Int32Array(tracks.length);
    for (let i = 0; i < order.length; i += 1) order[i] = i;
    return order.sort((a, b) => (keys[a] < keys[b] ? -1 : keys[a] > keys[b] ? 1 : a - b));
  }

  function sortedTracks(snapshot, sort) {
    const cache = derive(snapshot);
    if (!cache.sorted.has(sort)) {
      const order = (cache.orders && cache.orders[sort]) || sortOrder(snapshot.tracks, sort);
      const list = new Array(order.length);
      for (let i = 0; i < order.length; i += 1) list[i] = snapshot.tracks[order[i]];
      cache.sorted.set(sort, list);
    }
    return cache.sorted.get(sort);
  }

  function searchTexts(tracks) {
    return tracks.map((t) => foldText(`${t.title} ${t.artist} ${t.album} ${t.albumArtist || ''}`));
  }

  // How many tracks the library shows with no search and no folder chosen.
  function shownCount(snapshot) {
    const cache = derive(snapshot);
    if (cache.shown === null) {
      cache.shown = snapshot.duplicatesHidden ? snapshot.tracks.reduce((n, t) => n + (t.duplicateOf ? 0 : 1), 0) : snapshot.tracks.length;
    }
    return cache.shown;
  }

  function visibleTracks(snapshot, { query = '', sort = 'artist', folderId = null } = {}) {
    const base = SORT_FIELDS[sort] ? sortedTracks(snapshot, sort) : snapshot.tracks;
    const tests = [];
    if (folderId) {
      const folder = snapshot.folders.find((f) => f.id === folderId);
      const members = new Set(folder ? folder.members.map((index) => snapshot.tracks[index]) : []);
      tests.push((t) => members.has(t));
    }
    if (snapshot.duplicatesHidden) tests.push((t) => !t.duplicateOf);
    const words = foldText(query.trim()).split(/\s+/).filter(Boolean);
    if (words.length) {
      const cache = derive(snapshot);
      if (!cache.searchText) {
        const texts = cache.search || searchTexts(snapshot.tracks);
        cache.searchText = new Map(snapshot.tracks.map((t, i) => [t, texts[i]]));
      }
      const search = cache.searchText;
      tests.push((t) => {
        const haystack = search.get(t);
        return words.every((word) => haystack.includes(word));
      });
    }
    return tests.length ? base.filter((t) => tests.every((check) => check(t))) : base.slice();
  }

  function visibleRange(scrollTop, viewportHeight, rowHeight, count, overscan = OVERSCAN) {
    if (count <= 0 || rowHeight <= 0) return { start: 0, end: 0 };
    const first = Math.floor(Math.max(0, scrollTop) / rowHeight);
    const last = Math.ceil((Math.max(0, scrollTop) + Math.max(0, viewportHeight)) / rowHeight);
    return { start: Math.max(0, first - overscan), end: Math.min(count, last + overscan) };
  }

  function progressText(folder, completed, total) {
    const name = folder || 'folder';
    if (!Number.isFinite(total) || total < 0) return { text: `Scanning ${name}… ${completed} files`, fraction: null };
    const fraction = total > 0 ? Math.min(1, Math.max(0, completed / total)) : 1;
    return { text: `Scanning ${name}… ${completed} of ${total}`, fraction };
  }

  function duplicateProgressText(completed, total) {
    const fraction = total > 0 ? Math.min(1, Math.max(0, completed / total)) : 1;
    return { text: `Finding duplicates… ${completed} of ${total}`, fraction };
  }

  function trackSubtitle(track) {
    return [track.artist, track.album].filter(Boolean).join(' — ');
  }

  // What an empty track list says when a search or a folder emptied it.
  function noMatchText(query, folderName) {
    const words = String(query || '').trim();
    if (words && folderName) return `No tracks in “${folderName}” match “${words}”.`;
    if (words) return `No tracks match “${words}”.`;
    if (folderName) return `“${folderName}” has no tracks.`;
    return '';
  }

  // The mouse wheel moves a slider by steps, up or right for more. A notch
  // (79 px here, 100 or 120 elsewhere, or lines) is one step; a touchpad's
  // small deltas add up, `rest` carrying what has not made a step yet.
  const WHEEL_STEP_PIXELS = 40;
  function wheelSteps(rest, event) {
    const horizontal = Math.abs(event.deltaX) > Math.abs(event.deltaY);
    const delta = horizontal ? event.deltaX : -event.deltaY;
    if (event.deltaMode !== 0 || Math.abs(delta) >= WHEEL_STEP_PIXELS) return { steps: Math.sign(delta), rest: 0 };
    const total = (Math.sign(rest) === Math.sign(delta) ? rest : 0) + delta;
    const steps = Math.trunc(total / WHEEL_STEP_PIXELS);
    return { steps, rest: total - steps * WHEEL_STEP_PIXELS };
  }

  function clampMiniHeight(height) {
    if (!Number.isFinite(height)) return 160;
    return Math.min(MINI_MAX, Math.max(MINI_MIN, Math.ceil(height)));
  }

  function countLabel(shown, total) {
    const noun = (n) => (n === 1 ? 'track' : 'tracks');
    if (shown === total) return `${total.toLocaleString('en-US')} ${noun(total)}`;
    return `${shown.toLocaleString('en-US')} of ${total.toLocaleString('en-US')} ${noun(total)}`;
  }

  // ---- The snapshot off the main thread ---------------------------------
  //
  // A library of 100,000 tracks comes as some 40 MB of JSON text: parsing,
  // reading and sorting it would hold the page's thread for over a second. A
  // worker does it instead, with these very functions (their source is handed
  // to it). It gives the tracks back field by field (a list of texts crosses
  // between threads at twice the speed of as many small objects), with the
  // order of the view's sort; the page makes the tracks a slice per task and
  // swaps the new list in. The other two orders and the search texts follow
  // once the list is in place. The text goes to the worker in pieces, one per
  // task, for the same reason.

  const TEXT_PIECE = 1 << 22;
  const TRACKS_PER_TASK = 20000;
  const TRACK_TEXTS = ['id', 'url', 'title', 'artist', 'album', 'albumArtist', 'artwork', 'duplicateOf'];

  // Texts of one field as one string with where each begins (and whether it
  // is there at all): one string crosses between threads as a single copy,
  // where 100,000 small ones cost a message many times as long.
  function packTexts(items, textOf = (item) => item) {
    const starts = new Int32Array(items.length + 1);
    const present = new Uint8Array(items.length);
    const parts = new Array(items.length);
    let at = 0;
    for (let i = 0; i < items.length; i += 1) {
      starts[i] = at;
      const value = textOf(items[i]);
      parts[i] = value === undefined ? '' : value;
      if (value !== undefined) {
        present[i] = 1;
        at += value.length;
      }
    }
    starts[items.length] = at;
    return { text: parts.join(''), starts, present };
  }

  function packedText(packed, i) {
    return packed.present[i] ? packed.text.substring(packed.starts[i], packed.starts[i + 1]) : undefined;
  }

  function unpackTexts(packed) {
    return Array.from(packed.present, (_, i) => packedText(packed, i));
  }

  function packedBuffers(packed) {
    return [packed.starts.buffer, packed.present.buffer];
  }

  function trackColumns(tracks) {
    const columns = {};
    for (const name of TRACK_TEXTS) columns[name] = packTexts(tracks, (t) => t[name]);
    const durations = new Float64Array(tracks.length);
    tracks.forEach((t, i) => { durations[i] = t.duration === undefined ? NaN : t.duration; });
    return { columns, durations };
  }

  // Tracks [start, end) as parseSnapshot makes them, from trackColumns.
  function tracksFromColumns({ columns, durations }, start, end, into) {
    const field = (name, i) => packedText(columns[name], i);
    for (let i = start; i < end; i += 1) {
      const track = { id: field('id', i), url: field('url', i), title: field('title', i), artist: field('artist', i), album: field('album', i), source: 'library' };
      const albumArtist = field('albumArtist', i);
      if (albumArtist !== undefined) track.albumArtist = albumArtist;
      if (!Number.isNaN(durations[i])) track.duration = durations[i];
      const artwork = field('artwork', i);
      if (artwork !== undefined) track.artwork = artwork;
      const duplicateOf = field('duplicateOf', i);
      if (duplicateOf !== undefined) track.duplicateOf = duplicateOf;
      into.push(track);
    }
    return into;
  }

  // The snapshot read from its JSON text, with the orders of the sorts asked
  // for first and, given `rest`, the steps that make the others and the
  // search texts after, one at a time, into `later.made`.
  function prepareSnapshot(text, first = Object.keys(SORT_FIELDS), rest = null) {
    const snapshot = parseSnapshot(JSON.parse(text));
    const key = memoSortKey();
    const orders = {};
    for (const sort of first) if (SORT_FIELDS[sort]) orders[sort] = sortOrder(snapshot.tracks, sort, key);
    const made = { orders: {}, search: null };
    const steps = Object.keys(SORT_FIELDS)
      .filter((sort) => !orders[sort])
      .map((sort) => () => { made.orders[sort] = sortOrder(snapshot.tracks, sort, key); });
    steps.push(() => { made.search = searchTexts(snapshot.tracks); });
    if (rest) return { snapshot, orders, later: { steps, made } };
    steps.forEach((step) => step());
    return { snapshot, orders: { ...orders, ...made.orders }, search: made.search };
  }

  // The worker's side: pieces of text by update id; at the end of one, the
  // tracks field by field, then the rest of the snapshot with the first
  // order, then the other orders and the search texts (typed arrays moved,
  // not copied), a step per task. A dropped id was overtaken by a newer
  // update; so is one whose steps are left when a newer one's text comes: it
  // gets `abandoned` instead of its extras, and the newer one is not kept
  // waiting.
  function snapshotWorker(scope) {
    const pieces = new Map();
    let latestEnd = 0;
    const moved = (orders) => Object.values(orders).map((order) => order.buffer);
    scope.onmessage = (event) => {
      const { id, piece, drop, sort } = event.data;
      if (drop) {
        pieces.delete(id);
        return;
      }
      if (typeof piece === 'string') {
        if (!pieces.has(id)) pieces.set(id, []);
        pieces.get(id).push(piece);
        return;
      }
      const json = (pieces.get(id) || []).join('');
      // Ids only grow: pieces of an older update that never ended are of no use now.
      for (const other of pieces.keys()) if (other <= id) pieces.delete(other);
      latestEnd = id;
      const overtaken = () => latestEnd !== id || Array.from(pieces.keys()).some((other) => other > id);
      let prepared;
      try {
        prepared = prepareSnapshot(json, [sort], true);
      } catch (error) {
        scope.postMessage({ id, error: String((error && error.message) || error) });
        return;
      }
      const { snapshot, orders, later } = prepared;
      const { columns, durations } = trackColumns(snapshot.tracks);
      for (const name of TRACK_TEXTS) scope.postMessage({ id, column: name, values: columns[name] }, packedBuffers(columns[name]));
      scope.postMessage({ id, durations }, [durations.buffer]);
      scope.postMessage({ id, done: { ...snapshot, tracks: [] }, orders }, moved(orders));
      const next = (step) => {
        if (overtaken()) {
          scope.postMessage({ id, abandoned: true });
        } else if (step < later.steps.length) {
          later.steps[step]();
          scope.setTimeout(() => next(step + 1), 0);
        } else {
          const { orders: more, search } = later.made;
          const packed = packTexts(search);
          scope.postMessage({ id, extras: { orders: more, search: packed } }, [...moved(more), ...packedBuffers(packed)]);
        }
      };
      scope.setTimeout(() => next(0), 0);
    };
  }

  function snapshotWorkerSource() {
    const fields = Object.entries(SORT_FIELDS).map(([name, key]) => `${JSON.stringify(name)}: ${key}`).join(', ');
    return [
      "'use strict';",
      `const PADDING = ${JSON.stringify(PADDING)};`,
      `const TRACK_TEXTS = ${JSON.stringify(TRACK_TEXTS)};`,
      `const SORT_FIELDS = { ${fields} };`,
      ...[text, parseSnapshot, folderMembers, foldText, padDigitRuns, sortKey, memoSortKey, sortOrder, searchTexts, packTexts, packedBuffers, trackColumns,
        prepareSnapshot].map(String),
      `(${snapshotWorker})(self);`,
    ].join('\n');
  }

  const snapshotTaking = { latest: 0, worker: undefined };

  function snapshotWorkerFor(win) {
    if (snapshotTaking.worker === undefined) {
      try {
        const source = new win.Blob([snapshotWorkerSource()], { type: 'text/javascript' });
        snapshotTaking.worker = new win.Worker(win.URL.createObjectURL(source));
      } catch (error) {
        snapshotTaking.worker = null;
      }
    }
    return snapshotTaking.worker;
  }

  const nextTask = (win) => new Promise((resolve) => win.setTimeout(resolve, 0));

  // Resolves with the prepared snapshot of the texts `parts` make together,
  // the first `sent` of them already with the worker (its other orders and
  // search texts reach `later` when they come), or with null when a newer
  // update overtook this one; rejects when the text is no snapshot. Without a
  // worker (or when it fails to start) the page's own thread does the work.
  function prepareSnapshotText(win, id, parts, sent, sort, later) {
    const worker = snapshotWorkerFor(win);
    const here = () => prepareSnapshot(parts.join(''));
    if (!worker) return Promise.resolve().then(here);
    return new Promise((resolve, reject) => {
      const received = { columns: {}, durations: null };
      let taken = null;
      const finish = () => {
        worker.removeEventListener('message', onMessage);
        worker.removeEventListener('error', onError);
      };
      const take = async (done, orders) => {
        const tracks = [];
        for (let start = 0; start < received.durations.length; start += TRACKS_PER_TASK) {
          if (start) await nextTask(win);
          if (id !== snapshotTaking.latest) return resolve(null);
          tracksFromColumns(received, start, Math.min(received.durations.length, start + TRACKS_PER_TASK), tracks);
        }
        taken = { snapshot: { ...done, tracks }, orders };
        resolve(taken);
      };
      const onMessage = (event) => {
        const data = event.data;
        if (!data || data.id !== id) return;
        if (data.error) {
          finish();
          reject(new Error(data.error));
        } else if (data.column) {
          received.columns[data.column] = data.values;
        } else if (data.durations) {
          received.durations = data.durations;
        } else if (data.done) {
          take(data.done, data.orders);
        } else if (data.abandoned) {
          finish();
        } else if (data.extras) {
          finish();
          // The list is in place by now: the worker answers in order and the
          // tracks were made before these came.
          if (taken) {
            const { search } = data.extras;
            later(taken.snapshot, { orders: data.extras.orders, search: unpackTexts(search) });
          }
        }
      };
      const onError = (event) => {
        // The worker itself failed (it could not start): this page does the work.
        if (event && event.preventDefault) event.preventDefault();
        finish();
        snapshotTaking.worker = null;
        try {
          resolve(here());
        } catch (error) {
          reject(error);
        }
      };
      worker.addEventListener('message', onMessage);
      worker.addEventListener('error', onError);
      (async () => {
        for (const text of parts.slice(sent)) {
          for (let at = 0; at < text.length; at += TEXT_PIECE) {
            if (id !== snapshotTaking.latest) {
              worker.postMessage({ id, drop: true });
              finish();
              resolve(null);
              return;
            }
            worker.postMessage({ id, piece: text.slice(at, at + TEXT_PIECE) });
            await nextTask(win);
          }
        }
        worker.postMessage({ id, end: true, sort });
      })();
    });
  }

  // ---- Library hooks ----------------------------------------------------

  // The program may call these before the view exists; the latest state is
  // kept and drawn once the view starts.
  const libraryState = {
    snapshot: parseSnapshot(null),
    // The view's sort, which a snapshot taken off the main thread comes sorted by.
    sort: 'artist',
    loaded: false,
    progress: null,
    error: '',
    listeners: [],
  };

  function notifyLibrary(change) {
    libraryState.listeners.forEach((listener) => listener(change));
  }

  function installLibraryHooks(win) {
    const apply = (prepared) => {
      if (prepared.orders) Object.assign(derive(prepared.snapshot), { orders: prepared.orders, search: prepared.search || null });
      libraryState.snapshot = prepared.snapshot;
      libraryState.loaded = true;
      libraryState.progress = null;
      libraryState.error = '';
      notifyLibrary('update');
      return true;
    };
    // The parts of a large snapshot text that came before its last one, under
    // the id of the update they belong to; each went to the worker as it came.
    let incoming = { id: 0, parts: [] };
    win.quillmereLibrary = {
      // The program sends the snapshot's JSON text: it is parsed off the main
      // thread and the promise settles once the new list is in place (true), a
      // newer update overtaking it included. A large text comes in parts, all
      // but the last through takePart. A snapshot object (a test's) is taken
      // at once.
      takePart(part) {
        if (!incoming.id) incoming.id = ++snapshotTaking.latest;
        incoming.parts.push(text(part));
        const worker = snapshotWorkerFor(win);
        if (worker) worker.postMessage({ id: incoming.id, piece: text(part) });
        return true;
      },
      update(snapshot) {
        const { id: partsId, parts: earlier } = incoming;
        incoming = { id: 0, parts: [] };
        if (typeof snapshot !== 'string') return apply({ snapshot: parseSnapshot(snapshot) });
        const sent = snapshotTaking.worker ? earlier.length : 0;
        earlier.push(snapshot);
        const id = partsId && partsId === snapshotTaking.latest ? partsId : ++snapshotTaking.latest;
        const later = (taken, extras) => {
          if (taken !== libraryState.snapshot) return;
          const cache = derive(taken);
          cache.orders = { ...extras.orders, ...cache.orders };
          if (!cache.search) cache.search = extras.search;
        };
        return prepareSnapshotText(win, id, id === partsId ? earlier : [snapshot], id === partsId ? sent : 0, libraryState.sort, later)
          .then((prepared) => (prepared && id === snapshotTaking.latest ? apply(prepared) : true));
      },
      beginRefresh() {
        libraryState.progress = { text: 'Refreshing the library…', fraction: null };
        notifyLibrary('progress');
        return true;
      },
      fail(message) {
        libraryState.progress = null;
        libraryState.error = text(message) || 'The library couldn’t be updated.';
        notifyLibrary('fail');
        return true;
      },
      progress(folder, completed, total) {
        libraryState.progress = progressText(text(folder), Number(completed) || 0, Number(total));
        notifyLibrary('progress');
        return true;
      },
      duplicateProgress(completed, total) {
        libraryState.progress = duplicateProgressText(Number(completed) || 0, Number(total) || 0);
        notifyLibrary('progress');
        return true;
      },
    };
  }

  // ---- The page ---------------------------------------------------------

  function start(win) {
    const doc = win.document;
    const $ = (id) => doc.getElementById(id);
    const bridge = win.quillmereBridge;
    const storage = win.localStorage;
    const Media = win.QuillmereMedia;
    const Skins = win.QuillmereSkins;
    const Playlists = win.QuillmerePlaylists;

    const post = (name, body) => bridge.post(name, body).catch((error) => {
      if (error.message !== Skins.UNAVAILABLE) setStatus(error.message, true);
      throw error;
    });
    const postQuietly = (name, body) => post(name, body).catch(() => null);

    const equalizer = new win.QuillmereEqualizer.Equalizer(storage);
    const engine = new Media.MediaEngine({
      audio: $('audio'),
      directAudio: $('audio-direct'),
      equalizer,
      storage,
      gapless: (context, destination) => new win.QuillmereGapless.GaplessPlayer(context, destination),
    });
    const display = new win.QuillmereAudioDisplay.AudioDisplay({ canvas: $('spectrum'), engine, storage });
    display.setStyle(Skins.storedDisplayStyle(storage));
    const folders = new win.QuillmereFolderBrowser.FolderBrowser(bridge);
    const cast = new win.QuillmereCast.CastView({
      doc,
      controller: new win.QuillmereCast.CastController({ bridge }),
      playingTrack: () => (engine.track ? { track: engine.track, position: engine.position } : null),
      onCast: () => engine.pause(),
    });
    engine.addEventListener('track', () => cast.render());

    Skins.followSkinChanges(win);

    // -- Status line
    let statusTimer = 0;
    function setStatus(message, isError = false) {
      $('status-text').textContent = message;
      doc.querySelector('.statusbar').classList.toggle('error', isError);
      win.clearTimeout(statusTimer);
      if (message) statusTimer = win.setTimeout(() => setStatus(defaultStatus()), isError ? 9000 : 4000);
    }
    function defaultStatus() {
      const track = engine.track;
      return track ? `${engine.playing ? 'Playing' : 'Paused'}: ${track.title || track.fileName || 'Untitled'}` : 'Ready';
    }

    // -- Tabs
    let currentView = 'library';
    function showView(name) {
      currentView = name;
      for (const tab of doc.querySelectorAll('.tab')) {
        tab.setAttribute('aria-selected', String(tab.dataset.view === name));
        if (tab.dataset.view === name && tab.scrollIntoView) tab.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      }
      for (const view of doc.querySelectorAll('.view')) view.hidden = view.dataset.view !== name;
      if (name === 'library') renderTracks();
      if (name === 'queue') renderQueue();
      if (name === 'playlists') renderPlaylists();
      cast.setVisible(name === 'cast');
    }
    for (const tab of doc.querySelectorAll('.tab')) {
      tab.addEventListener('click', () => showView(tab.dataset.view));
      if (tab.dataset.key) tab.title = `${tab.textContent.trim()} (Alt+${tab.dataset.key.toUpperCase()})`;
    }
    // Alt and a view's letter shows that view, wherever the focus is.
    function viewForKey(event) {
      if (!event.altKey || event.ctrlKey || event.metaKey || event.key.length !== 1) return null;
      const tab = doc.querySelector(`.tab[data-key="${event.key.toLowerCase()}"]`);
      return tab && !tab.hidden ? tab.dataset.view : null;
    }

    // -- Now playing
    function setRangeFill(input) {
      const min = Number(input.min) || 0;
      const max = Number(input.max) || 100;
      input.style.setProperty('--fill', `${((Number(input.value) - min) / (max - min)) * 100}%`);
    }

    let seeking = false;
    function renderTime() {
      const position = engine.position;
      const duration = engine.duration;
      $('time-elapsed').textContent = Media.formatTime(engine.track ? position : 0);
      $('time-position').textContent = Media.formatTime(engine.track ? position : 0);
      $('time-duration').textContent = Media.formatTime(duration);
      if (!seeking) {
        const seek = $('seek');
        seek.value = Number.isFinite(duration) && duration > 0 ? String(Math.round((position / duration) * 1000)) : '0';
        setRangeFill(seek);
      }
    }

    function renderTrack() {
      const track = engine.track;
      $('now-title').textContent = track ? (track.stream && track.streamTitle) || track.title || track.fileName || 'Untitled' : 'Nothing playing';
      $('now-sub').textContent = track ? (track.stream ? `${track.title} · Internet radio` : '') || trackSubtitle(track) || (track.source === 'folder' ? 'From a browsed folder' : '') : (libraryState.snapshot.tracks.length ? 'Pick a track to play' : 'Add a music folder to begin');
      const art = $('now-art');
      if (track && track.artwork) {
        art.style.backgroundImage = `url("${track.artwork.replace(/"/g, '%22')}")`;
        art.classList.add('has-art');
      } else {
        art.style.backgroundImage = '';
        art.classList.remove('has-art');
      }
      doc.title = track ? `${track.title || track.fileName} — Quillmere` : 'Quillmere';
      publishNowPlaying(track);
      markCurrentRows();
      if (currentView === 'queue') renderQueue();
      renderTime();
    }

    function renderState() {
      const playing = engine.playing;
      const play = $('btn-play');
      play.classList.toggle('playing', playing);
      play.title = playing ? 'Pause' : 'Play';
      play.setAttribute('aria-label', play.title);
      const flag = $('flag-state');
      flag.textContent = playing ? 'PLAY' : engine.track && engine.path !== 'none' ? 'PAUSE' : 'STOP';
      flag.classList.toggle('on', playing);
      $('flag-path').textContent = engine.path === 'webaudio' ? 'GAPLESS' : 'STREAM';
      $('flag-path').hidden = engine.path === 'none';
      $('btn-shuffle').setAttribute('aria-pressed', String(engine.queue.shuffle));
      const repeat = $('btn-repeat');
      repeat.dataset.mode = engine.queue.repeat;
      repeat.title = `Repeat: ${engine.queue.repeat === 'one' ? 'this track' : engine.queue.repeat === 'all' ? 'all' : 'off'}`;
      if (!engine.error) setStatus(defaultStatus());
      renderTime();
    }

    engine.addEventListener('track', renderTrack);
    // A browsed file starts with its file name; its tags fill in once read.
    engine.addEventListener('track', () => {
      const track = engine.track;
      if (!track || track.source !== 'folder' || track.tagsRead) return;
      track.tagsRead = true;
      win.QuillmereFolderBrowser.readTags(track, doc).then((tags) => {
        if (tags.title) track.title = tags.title;
        if (tags.artist) track.artist = tags.artist;
        if (tags.album) track.album = tags.album;
        if (tags.albumArtist) track.albumArtist = tags.albumArtist;
        if (!Number.isFinite(track.duration) && tags.duration) track.duration = tags.duration;
        if (tags.picture) track.artwork = win.URL.createObjectURL(new win.Blob([tags.picture.data], { type: tags.picture.format }));
        if (engine.track === track) {
          renderTrack();
          engine.updateMediaSession();
        }
      }).catch(() => {});
    });
    engine.addEventListener('state', renderState);
    engine.addEventListener('title', renderTrack);
    engine.addEventListener('time', renderTime);
    engine.addEventListener('queue', () => { if (currentView === 'queue') renderQueue(); $('queue-save').disabled = !engine.queue.tracks.length; });
    engine.addEventListener('error', (event) => setStatus(event.detail, true));
    engine.addEventListener('volume', renderVolume);
    // The clock ticks only while something plays in a visible window, once
    // per second of the track: an idle or hidden window runs no timer.
    let clockTimer = 0;
    function scheduleClock() {
      win.clearTimeout(clockTimer);
      clockTimer = 0;
      if (!engine.playing || doc.hidden) return;
      const position = engine.position;
      const untilNextSecond = Number.isFinite(position) ? 1 - (position % 1) : 1;
      clockTimer = win.setTimeout(() => {
        clockTimer = 0;
        if (!seeking) renderTime();
        scheduleClock();
      }, Math.max(50, untilNextSecond * 1000 + 5));
    }
    for (const type of ['state', 'time', 'track']) engine.addEventListener(type, scheduleClock);
    doc.addEventListener('visibilitychange', () => {
      if (!doc.hidden) renderTime();
      scheduleClock();
    });

    // With nothing loaded, Play (the button or Space) plays the library shown.
    function playOrPause() {
      if (!engine.track) {
        const tracks = currentLibraryTracks();
        if (tracks.length) engine.playTracks(tracks, 0);
        return;
      }
      engine.toggle();
    }
    $('btn-play').addEventListener('click', playOrPause);
    $('btn-next').addEventListener('click', () => engine.next());
    $('btn-previous').addEventListener('click', () => engine.previous());
    $('btn-shuffle').addEventListener('click', () => engine.toggleShuffle());
    $('btn-repeat').addEventListener('click', () => engine.cycleRepeat());

    const seek = $('seek');
    seek.addEventListener('input', () => {
      seeking = true;
      setRangeFill(seek);
      const duration = engine.duration;
      if (Number.isFinite(duration)) {
        const target = (Number(seek.value) / 1000) * duration;
        $('time-position').textContent = Media.formatTime(target);
        if (!engine.playing) display.showTime(target);
      }
    });
    seek.addEventListener('change', () => {
      const duration = engine.duration;
      if (Number.isFinite(duration)) engine.seek((Number(seek.value) / 1000) * duration);
      seeking = false;
      win.setTimeout(() => display.showTime(null), 1500);
    });

    function renderVolume() {
      const volume = $('volume');
      volume.value = String(Math.round(engine.volume * 100));
      setRangeFill(volume);
      $('btn-mute').classList.toggle('muted', engine.muted);
    }
    $('volume').addEventListener('input', (event) => engine.setVolume(Number(event.target.value) / 100));
    let volumeWheelRest = 0;
    $('volume').addEventListener('wheel', (event) => {
      event.preventDefault();
      const { steps, rest } = wheelSteps(volumeWheelRest, event);
      volumeWheelRest = rest;
      if (steps) engine.setVolume(Math.round(engine.volume * 100 + steps * 5) / 100);
    }, { passive: false });
    $('btn-mute').addEventListener('click', () => engine.toggleMute());
    renderVolume();

    // -- Lyrics window: it reads what plays from shared storage.
    function publishNowPlaying(track) {
      const value = track ? { title: track.title || track.fileName || '', artist: track.artist || '', album: track.album || '', url: track.url } : null;
      Skins.writeSetting(storage, 'quillmere-now-playing', JSON.stringify(value));
    }

    // -- Equalizer panel
    const Eq = win.QuillmereEqualizer;
    const bandsBox = $('eq-bands');
    const bandInputs = Eq.BANDS.map((frequency, index) => {
      const band = doc.createElement('div');
      band.className = 'eq-band';
      const value = doc.createElement('span');
      value.className = 'eq-value';
      const input = doc.createElement('input');
      Object.assign(input, { type: 'range', min: '-12', max: '12', step: '0.5', className: 'vslider' });
      input.setAttribute('aria-label', `${Eq.bandLabel(frequency)} Hz`);
      input.addEventListener('input', () => equalizer.setBand(index, Number(input.value)));
      input.addEventListener('dblclick', () => equalizer.setBand(index, 0));
      const label = doc.createElement('span');
      label.className = 'eq-label';
      label.textContent = Eq.bandLabel(frequency);
      const slot = doc.createElement('span');
      slot.className = 'eq-slot';
      slot.append(input);
      band.append(value, slot, label);
      bandsBox.append(band);
      return { input, value };
    });
    const presetSelect = $('eq-preset');
    for (const name of Object.keys(Eq.PRESETS).concat(['Custom'])) {
      const option = doc.createElement('option');
      option.value = name;
      option.textContent = name;
      presetSelect.append(option);
    }
    presetSelect.addEventListener('change', () => { if (presetSelect.value !== 'Custom') equalizer.usePreset(presetSelect.value); });
    $('eq-preamp').addEventListener('input', (event) => equalizer.setPreamp(Number(event.target.value)));
    $('eq-enabled').addEventListener('change', (event) => equalizer.setEnabled(event.target.checked));
    $('eq-reset').addEventListener('click', () => equalizer.usePreset('Flat'));

    function signed(value) {
      return value > 0 ? `+${value}` : String(value);
    }
    // The coloured part of a band runs from its zero to its value.
    function setCentreFill(input) {
      const at = ((Number(input.value) + 12) / 24) * 100;
      input.style.setProperty('--lo', `${Math.min(50, at)}%`);
      input.style.setProperty('--hi', `${Math.max(50, at)}%`);
    }
    function renderEqualizer() {
      const s = equalizer.settings;
      bandInputs.forEach(({ input, value }, i) => {
        input.value = String(s.gains[i]);
        setCentreFill(input);
        value.textContent = signed(s.gains[i]);
        input.disabled = !s.enabled;
      });
      $('eq-preamp').value = String(s.preamp);
      setCentreFill($('eq-preamp'));
      $('eq-preamp-value').textContent = signed(s.preamp);
      $('eq-enabled').checked = s.enabled;
      presetSelect.value = s.preset;
      drawEqCurve();
    }
    function drawEqCurve() {
      const canvas = $('eq-curve');
      const ratio = win.devicePixelRatio || 1;
      const width = Math.round(canvas.clientWidth * ratio);
      const height = Math.round(canvas.clientHeight * ratio);
      if (!width || !height) return;
      canvas.width = width;
      canvas.height = height;
      const ctx = canvas.getContext('2d');
      const colour = win.getComputedStyle(doc.documentElement).getPropertyValue('--accent').trim();
      ctx.clearRect(0, 0, width, height);
      ctx.strokeStyle = colour;
      ctx.globalAlpha = 0.55;
      ctx.lineWidth = 1.5 * ratio;
      ctx.beginPath();
      for (let x = 0; x <= width; x += 2) {
        const frequency = 25 * Math.pow(20000 / 25, x / width);
        const db = Eq.responseDb(equalizer.settings, frequency) - equalizer.settings.preamp;
        const y = height / 2 - (Math.max(-14, Math.min(14, db)) / 14) * (height / 2 - 2);
        if (x) ctx.lineTo(x, y);
        else ctx.moveTo(x, y);
      }
      ctx.stroke();
    }
    equalizer.onChange(renderEqualizer);

    let equalizerShown = false;
    function setEqualizerVisible(visible) {
      equalizerShown = visible;
      $('equalizer').hidden = !visible;
      $('btn-eq').setAttribute('aria-pressed', String(visible));
      Skins.writeSetting(storage, 'quillmere-equalizer-visible', visible ? '1' : '0');
      postQuietly('playerWindow', { equalizerVisible: visible });
      if (visible) win.requestAnimationFrame(renderEqualizer);
    }
    $('btn-eq').addEventListener('click', () => setEqualizerVisible(!equalizerShown));

    // -- Library view
    const view = { selected: -1, query: '', sort: Skins.readSetting(storage, 'quillmere-library-sort') || 'artist', folderId: null, tracks: [] };
    libraryState.sort = view.sort;
    $('library-sort').value = view.sort;
    const list = $('track-list');
    const spacer = $('track-list-spacer');
    const rowPool = new Map();

    function currentLibraryTracks() {
      return view.tracks;
    }

    function recompute() {
      const snapshot = libraryState.snapshot;
      if (view.folderId && !snapshot.folders.some((f) => f.id === view.folderId)) view.folderId = null;
      view.tracks = visibleTracks(snapshot, { query: view.query, sort: view.sort, folderId: view.folderId });
      view.selected = -1;
      $('status-count').textContent = snapshot.tracks.length ? countLabel(view.tracks.length, shownCount(snapshot)) : '';
      renderTracks(true);
    }

    function rowFor(track) {
      const row = doc.createElement('div');
      row.className = 'track-row';
      row.innerHTML = '<div class="track-art"></div><div class="track-text"><div class="track-title"></div><div class="track-meta"></div></div><span class="track-duration"></span><button type="button" class="row-action" title="Add to playlist" aria-label="Add to playlist"><svg viewBox="0 0 16 16"><path d="M8 3.5v9M3.5 8h9"/></svg></button>';
      fillRow(row, track);
      return row;
    }

    function fillRow(row, track) {
      row.querySelector('.track-title').textContent = track.title || 'Untitled';
      row.querySelector('.track-meta').textContent = trackSubtitle(track) || 'Unknown artist';
      row.querySelector('.track-duration').textContent = Number.isFinite(track.duration) ? Media.formatTime(track.duration) : '';
      const art = row.querySelector('.track-art');
      art.style.backgroundImage = track.artwork ? `url("${track.artwork.replace(/"/g, '%22')}")` : '';
      art.classList.toggle('no-art', !track.artwork);
      row.classList.toggle('current', Boolean(engine.track && engine.track.url === track.url));
      row.classList.toggle('selected', view.tracks[view.selected] === track);
    }

    function renderTracks(force = false) {
      if (currentView !== 'library') return;
      const count = view.tracks.length;
      spacer.style.height = `${count * ROW_HEIGHT}px`;
      const { start, end } = visibleRange(list.scrollTop, list.clientHeight || 400, ROW_HEIGHT, count);
      for (const [index, row] of rowPool) {
        if (force || index < start || index >= end) {
          row.remove();
          rowPool.delete(index);
        }
      }
      for (let index = start; index < end; index += 1) {
        if (rowPool.has(index)) continue;
        const row = rowFor(view.tracks[index]);
        row.style.top = `${index * ROW_HEIGHT}px`;
        row.dataset.index = String(index);
        list.append(row);
        rowPool.set(index, row);
      }
      const snapshot = libraryState.snapshot;
      const empty = libraryState.loaded && !snapshot.folders.length;
      $('library-empty').hidden = !empty;
      list.hidden = empty;
      const folder = snapshot.folders.find((f) => f.id === view.folderId);
      const nothing = !empty && !count ? noMatchText(view.query, folder ? folder.name : '') : '';
      $('library-no-match').textContent = nothing;
      $('library-no-match').hidden = !nothing;
    }

    function markCurrentRows() {
      const playingUrl = engine.track ? engine.track.url : null;
      for (const [index, row] of rowPool) {
        const track = view.tracks[index];
        row.classList.toggle('current', Boolean(track && playingUrl === track.url));
      }
      // The playlist and folder lists are drawn whole; their rows name their tracks.
      for (const item of doc.querySelectorAll('#playlist-tracks .file-item, #folders-list .file-item')) {
        item.classList.toggle('current', Boolean(playingUrl && item.dataset.url === playingUrl));
      }
    }

    list.addEventListener('scroll', () => renderTracks(false), { passive: true });
    win.addEventListener('resize', () => { renderTracks(false); reportMiniHeight(); if (equalizerShown) drawEqCurve(); });
    list.addEventListener('dblclick', (event) => {
      const row = event.target.closest('.track-row');
      if (!row || event.target.closest('.row-action')) return;
      engine.playTracks(view.tracks, Number(row.dataset.index));
    });
    list.addEventListener('click', (event) => {
      const row = event.target.closest('.track-row');
      if (!row) return;
      const index = Number(row.dataset.index);
      if (event.target.closest('.row-action')) addToPlaylist([view.tracks[index]]);
      else selectRow(index);
    });
    list.addEventListener('keydown', (event) => {
      if (!view.tracks.length) return;
      if (event.key === 'Enter') {
        engine.playTracks(view.tracks, view.selected >= 0 ? view.selected : Math.floor(list.scrollTop / ROW_HEIGHT));
      } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        event.preventDefault();
        const step = event.key === 'ArrowDown' ? 1 : -1;
        const index = Math.min(view.tracks.length - 1, Math.max(0, (view.selected >= 0 ? view.selected : -1) + step));
        selectRow(index);
        const top = index * ROW_HEIGHT;
        if (top < list.scrollTop) list.scrollTop = top;
        else if (top + ROW_HEIGHT > list.scrollTop + list.clientHeight) list.scrollTop = top + ROW_HEIGHT - list.clientHeight;
      }
    });
    function selectRow(index) {
      view.selected = index;
      for (const [i, row] of rowPool) row.classList.toggle('selected', i === index);
    }

    let searchTimer = 0;
    $('library-search').addEventListener('input', (event) => {
      win.clearTimeout(searchTimer);
      searchTimer = win.setTimeout(() => {
        view.query = event.target.value;
        list.scrollTop = 0;
        recompute();
      }, 120);
    });
    $('library-sort').addEventListener('change', (event) => {
      view.sort = event.target.value;
      libraryState.sort = view.sort;
      Skins.writeSetting(storage, 'quillmere-library-sort', view.sort);
      recompute();
    });

    function renderFolders() {
      const strip = $('folder-strip');
      strip.textContent = '';
      const snapshot = libraryState.snapshot;
      if (!snapshot.folders.length) {
        strip.hidden = true;
        return;
      }
      strip.hidden = false;
      const all = doc.createElement('button');
      all.type = 'button';
      all.className = `folder-chip${view.folderId ? '' : ' selected'}`;
      all.innerHTML = '<span class="chip-name">All folders</span>';
      all.style.paddingRight = '10px';
      all.addEventListener('click', () => { view.folderId = null; renderFolders(); recompute(); });
      strip.append(all);
      for (const folder of snapshot.folders) {
        const chip = doc.createElement('div');
        chip.className = `folder-chip${view.folderId === folder.id ? ' selected' : ''}${folder.unavailable ? ' unavailable' : ''}`;
        chip.title = folder.unavailable ? `${folder.path}\nThis folder couldn’t be read at the last refresh.` : folder.path;
        chip.innerHTML = '<span class="chip-name"></span><span class="chip-count"></span>'
          + '<button type="button" class="chip-action" data-act="rescan" title="Rescan" aria-label="Rescan"><svg viewBox="0 0 12 12"><path d="M10 5a4 4 0 1 0-.6 3M10 1.8V5H6.8"/></svg></button>'
          + '<button type="button" class="chip-action" data-act="remove" title="Remove from Library" aria-label="Remove from Library"><svg viewBox="0 0 12 12"><path d="M3 3l6 6M9 3l-6 6"/></svg></button>';
        chip.querySelector('.chip-name').textContent = folder.name;
        chip.querySelector('.chip-count').textContent = String(folder.count);
        chip.addEventListener('click', (event) => {
          const act = event.target.closest('.chip-action');
          if (act && act.dataset.act === 'rescan') libraryAction({ action: 'rescan', id: folder.id }, `Rescanning ${folder.name}…`);
          else if (act && act.dataset.act === 'remove') {
            askConfirm(`Remove “${folder.name}” from the library? The files stay where they are.`, 'Remove').then((yes) => {
              if (yes) libraryAction({ action: 'remove', id: folder.id }, `Removing ${folder.name}…`);
            });
          } else {
            view.folderId = view.folderId === folder.id ? null : folder.id;
            renderFolders();
            recompute();
          }
        });
        strip.append(chip);
      }
    }

    function renderProgress() {
      const progress = libraryState.progress;
      $('library-progress').hidden = !progress;
      if (!progress) return;
      $('library-progress-text').textContent = progress.text;
      const bar = $('library-progress-bar');
      bar.parentElement.classList.toggle('indeterminate', progress.fraction === null);
      bar.style.width = progress.fraction === null ? '' : `${Math.round(progress.fraction * 100)}%`;
    }

    function showNotice(message, isError) {
      $('library-notice').hidden = !message;
      $('library-notice').classList.toggle('notice-error', Boolean(isError));
      $('library-notice-text').textContent = message || '';
    }
    $('library-notice-close').addEventListener('click', () => showNotice(''));

    function renderLibraryControls() {
      const snapshot = libraryState.snapshot;
      $('library-duplicates').checked = snapshot.duplicatesHidden;
      $('library-interval').value = String(snapshot.refreshHours);
    }

    libraryState.listeners.push((change) => {
      if (change === 'update') {
        const snapshot = libraryState.snapshot;
        renderFolders();
        renderLibraryControls();
        recompute();
        showNotice(snapshot.notice, false);
        renderProgress();
        refreshPlaylistAvailability();
        if (!engine.track) renderTrack();
        setStatus(snapshot.notice ? snapshot.notice : defaultStatus());
      } else if (change === 'progress') {
        renderProgress();
      } else if (change === 'fail') {
        renderProgress();
        showNotice(libraryState.error, true);
        setStatus(libraryState.error, true);
        renderTracks(true);
      }
    });

    function libraryAction(body, message) {
      if (message) setStatus(message);
      return post('musicLibrary', body).catch(() => {
        if (!bridge.available) setStatus('The library needs the Quillmere app.', true);
      });
    }
    $('library-add').addEventListener('click', () => libraryAction({ action: 'add' }, 'Choose a folder to add…'));
    $('library-add-empty').addEventListener('click', () => libraryAction({ action: 'add' }, 'Choose a folder to add…'));
    $('library-refresh').addEventListener('click', () => libraryAction({ action: 'refresh' }, 'Refreshing the library…'));
    $('library-options').addEventListener('click', () => {
      const panel = $('library-options-panel');
      panel.hidden = !panel.hidden;
      $('library-options').setAttribute('aria-expanded', String(!panel.hidden));
      renderTracks(false);
    });
    $('library-duplicates').addEventListener('change', (event) => {
      libraryAction({ action: event.target.checked ? 'hideDuplicates' : 'showDuplicates' }, event.target.checked ? 'Finding duplicates…' : 'Showing duplicates…');
      // The snapshot that follows says what really holds.
      renderLibraryControls();
    });
    $('library-interval').addEventListener('change', (event) => {
      libraryAction({ action: 'setRefreshInterval', hours: event.target.value });
      libraryState.snapshot.refreshHours = Number(event.target.value);
    });

    // -- Folder browser view
    function renderFolderBrowser() {
      const crumbs = $('folders-crumbs');
      crumbs.textContent = '';
      folders.trail.forEach((folder, depth) => {
        if (depth) {
          const sep = doc.createElement('span');
          sep.className = 'crumb-sep';
          sep.textContent = '›';
          crumbs.append(sep);
        }
        const crumb = doc.createElement('button');
        crumb.type = 'button';
        crumb.className = 'crumb';
        crumb.textContent = folder.name;
        crumb.addEventListener('click', () => folders.up(depth));
        crumbs.append(crumb);
      });
      const error = $('folders-error');
      error.hidden = !folders.error;
      error.textContent = folders.error;
      const ul = $('folders-list');
      ul.textContent = '';
      const tracks = folders.tracks();
      for (const directory of folders.listing.directories) {
        const li = doc.createElement('li');
        li.className = 'file-item directory';
        li.innerHTML = '<span class="file-icon"><svg viewBox="0 0 16 16"><path d="M2 4.5V13h12V6H8L6.8 4.5z"/></svg></span><span class="file-name"></span><span></span><span class="file-sub">›</span>';
        li.querySelector('.file-name').textContent = directory.name;
        li.addEventListener('click', () => folders.open(directory));
        ul.append(li);
      }
      tracks.forEach((track, index) => {
        const li = doc.createElement('li');
        li.className = 'file-item';
        li.dataset.url = track.url;
        li.innerHTML = '<span class="file-icon"><svg viewBox="0 0 16 16"><path d="M6 12V3.5l7-1.5v8.5"/><circle cx="4.5" cy="12" r="1.8"/><circle cx="11.5" cy="10.5" r="1.8"/></svg></span><span class="file-name"></span><span></span><span class="file-end"><button type="button" class="row-action" title="Add to playlist" aria-label="Add to playlist"><svg viewBox="0 0 16 16"><path d="M8 3.5v9M3.5 8h9"/></svg></button></span>';
        li.querySelector('.file-name').textContent = track.fileName;
        li.classList.toggle('current', Boolean(engine.track && engine.track.url === track.url));
        li.addEventListener('click', (event) => {
          if (event.target.closest('.row-action')) addToPlaylist([track]);
        });
        li.addEventListener('dblclick', (event) => {
          if (!event.target.closest('.row-action')) engine.playTracks(tracks, index);
        });
        ul.append(li);
      });
      const chosen = Boolean(folders.folder);
      $('folders-empty').hidden = chosen;
      ul.hidden = !chosen;
      $('folders-play').disabled = !tracks.length;
      $('folders-finder').disabled = !chosen;
      if (chosen && !folders.loading && !folders.error && !tracks.length && !folders.listing.directories.length) {
        const li = doc.createElement('li');
        li.className = 'file-item unavailable';
        li.innerHTML = '<span></span><span class="file-name">No music files in this folder</span>';
        ul.append(li);
      }
    }
    folders.onChange(renderFolderBrowser);
    $('folders-choose').addEventListener('click', () => folders.choose());
    $('folders-play').addEventListener('click', () => { const tracks = folders.tracks(); if (tracks.length) engine.playTracks(tracks, 0); });
    $('folders-finder').addEventListener('click', () => folders.showInFiles());
    renderFolderBrowser();

    // -- Playlists
    let playlists = Playlists.load(storage);
    let selectedPlaylist = Skins.readSetting(storage, 'quillmere-playlist-selected');
    const libraryById = () => new Map(libraryState.snapshot.tracks.map((t) => [t.id, t]));
    // What the folder browser knows of browsed files in playlists.
    const folderFiles = {
      served: (url) => folders.knownServed(url),
      canLocate: (browsePath) => folders.canLocate(browsePath),
    };

    function savePlaylists(next) {
      playlists = next;
      if (!Playlists.save(storage, playlists)) setStatus('The playlists couldn’t be saved: the page’s storage is full.', true);
      renderPlaylists();
    }
    function selectedList() {
      return playlists.lists.find((l) => l.id === selectedPlaylist) || playlists.lists[0] || null;
    }

    function askName(label, value) {
      const dialog = $('name-dialog');
      $('name-dialog-label').textContent = label;
      const input = $('name-dialog-input');
      input.value = value;
      return new Promise((resolve) => {
        dialog.addEventListener('close', () => resolve(dialog.returnValue === 'ok' ? Playlists.cleanName(input.value) : ''), { once: true });
        // Escape closes without a value: an earlier Save must not count.
        dialog.returnValue = '';
        dialog.showModal();
        input.select();
      });
    }

    // The page asks its own questions: the program shows no script dialogs.
    function askConfirm(message, action) {
      const dialog = $('confirm-dialog');
      $('confirm-text').textContent = message;
      $('confirm-ok').textContent = action;
      return new Promise((resolve) => {
        dialog.addEventListener('close', () => resolve(dialog.returnValue === 'ok'), { once: true });
        dialog.returnValue = '';
        dialog.showModal();
      });
    }

    async function addToPlaylist(tracks) {
      let list = selectedList();
      if (!list) {
        const name = await askName('New playlist', 'My Playlist');
        if (!name) return;
        const created = Playlists.createPlaylist(playlists, name);
        list = created.list;
        selectedPlaylist = list.id;
        savePlaylists(created.state);
      }
      savePlaylists(Playlists.addTracks(playlists, list.id, tracks));
      setStatus(`Added ${tracks.length === 1 ? `“${tracks[0].title || tracks[0].fileName}”` : `${tracks.length} tracks`} to ${list.name}`);
    }

    function renderPlaylists() {
      const select = $('playlist-select');
      const list = selectedList();
      select.textContent = '';
      for (const l of playlists.lists) {
        const option = doc.createElement('option');
        option.value = l.id;
        option.textContent = `${l.name} (${l.tracks.length})`;
        select.append(option);
      }
      if (list) select.value = list.id;
      const has = Boolean(list);
      select.hidden = !has;
      $('playlist-rename').disabled = !has;
      $('playlist-delete').disabled = !has;
      $('playlist-play').disabled = !has || !list.tracks.length;
      $('playlists-empty').hidden = has;
      const ul = $('playlist-tracks');
      ul.hidden = !has;
      ul.textContent = '';
      if (!has) return;
      if (!list.tracks.length) {
        const li = doc.createElement('li');
        li.className = 'file-item unavailable';
        li.innerHTML = '<span></span><span class="file-name">This playlist is empty. Add tracks with the + at the end of a library row.</span>';
        ul.append(li);
        return;
      }
      const resolved = Playlists.resolveTracks(list, libraryById(), folderFiles);
      probeFolderFiles(list);
      resolved.forEach((track, index) => {
        const li = doc.createElement('li');
        li.className = `file-item${track.available ? '' : ' unavailable'}`;
        li.innerHTML = '<span class="file-sub"></span><div class="track-text"><div class="file-name"></div><div class="file-sub meta"></div></div><span class="track-duration"></span><span class="file-end">'
          + '<button type="button" class="row-action" data-act="up" title="Move up" aria-label="Move up"><svg viewBox="0 0 16 16"><path d="M4 10l4-4 4 4"/></svg></button>'
          + '<button type="button" class="row-action" data-act="down" title="Move down" aria-label="Move down"><svg viewBox="0 0 16 16"><path d="M4 6l4 4 4-4"/></svg></button>'
          + '<button type="button" class="row-action" data-act="remove" title="Remove" aria-label="Remove"><svg viewBox="0 0 16 16"><path d="M4.5 4.5l7 7M11.5 4.5l-7 7"/></svg></button></span>';
        li.querySelector('.file-sub').textContent = String(index + 1);
        li.querySelector('.file-name').textContent = track.title || 'Untitled';
        li.querySelector('.meta').textContent = track.available ? trackSubtitle(track) : Playlists.unavailableText(track);
        li.querySelector('.track-duration').textContent = Number.isFinite(track.duration) ? Media.formatTime(track.duration) : '';
        if (track.available) li.dataset.url = track.url;
        li.classList.toggle('current', Boolean(track.available && engine.track && engine.track.url === track.url));
        li.addEventListener('click', (event) => {
          const act = event.target.closest('.row-action');
          if (!act) return;
          if (act.dataset.act === 'up') savePlaylists(Playlists.moveTrack(playlists, list.id, index, index - 1));
          if (act.dataset.act === 'down') savePlaylists(Playlists.moveTrack(playlists, list.id, index, index + 1));
          if (act.dataset.act === 'remove') savePlaylists(Playlists.removeTrack(playlists, list.id, index));
        });
        li.addEventListener('dblclick', (event) => {
          if (event.target.closest('.row-action')) return;
          if (track.available) playPlaylist(list, index);
          else setStatus(`${Playlists.unavailableText(track)}.`, true);
        });
        ul.append(li);
      });
    }

    // Browsed files of an earlier run show as unavailable once the player
    // says it no longer serves their paths.
    function probeFolderFiles(list) {
      const unknown = list.tracks.filter((e) => !e.libraryId && Playlists.isServedPath(e.url) && folders.knownServed(e.url) === undefined);
      if (!unknown.length) return;
      Promise.all(unknown.map((e) => folders.probe(e.url))).then(() => {
        if (currentView === 'playlists' && selectedList() && selectedList().id === list.id) renderPlaylists();
      });
    }

    // A browsed file plays from its path while that is served, else from the
    // path the folder browser finds for it now; the entry keeps the new path.
    async function playableEntries(list) {
      const listings = new Map();
      // For each entry: its path now, or null for a browsed file not found.
      const found = await Promise.all(list.tracks.map(async (entry) => {
        if (entry.libraryId || !Playlists.isServedPath(entry.url)) return entry.url;
        if (await folders.probe(entry.url)) return entry.url;
        return entry.browsePath ? folders.locate(entry.browsePath, listings) : null;
      }));
      let state = playlists;
      found.forEach((url, index) => {
        const was = list.tracks[index].url;
        if (url && url !== was) state = Playlists.replaceUrl(state, list.id, index, was, url);
      });
      if (state !== playlists) savePlaylists(state);
      const current = state.lists.find((l) => l.id === list.id) || list;
      return Playlists.resolveTracks(current, libraryById(), folderFiles)
        .map((track, index) => (found[index] === null ? { ...track, available: false } : track));
    }

    async function playPlaylist(list, index = 0) {
      const resolved = await playableEntries(list);
      const playable = resolved.filter((t) => t.available);
      if (!playable.length) {
        setStatus('None of this playlist’s tracks can be played now.', true);
        return;
      }
      const startTrack = resolved[index] && resolved[index].available ? resolved[index] : playable[0];
      engine.playTracks(playable, playable.indexOf(startTrack));
    }

    function refreshPlaylistAvailability() {
      if (currentView === 'playlists') renderPlaylists();
    }

    $('playlist-select').addEventListener('change', (event) => {
      selectedPlaylist = event.target.value;
      Skins.writeSetting(storage, 'quillmere-playlist-selected', selectedPlaylist);
      renderPlaylists();
    });
    $('playlist-new').addEventListener('click', async () => {
      const name = await askName('New playlist', 'My Playlist');
      if (!name) return;
      const created = Playlists.createPlaylist(playlists, name);
      selectedPlaylist = created.list.id;
      Skins.writeSetting(storage, 'quillmere-playlist-selected', selectedPlaylist);
      savePlaylists(created.state);
    });
    $('playlist-rename').addEventListener('click', async () => {
      const list = selectedList();
      if (!list) return;
      const name = await askName('Rename playlist', list.name);
      if (name) savePlaylists(Playlists.renamePlaylist(playlists, list.id, name));
    });
    $('playlist-delete').addEventListener('click', () => {
      const list = selectedList();
      if (!list) return;
      askConfirm(`Delete the playlist “${list.name}”? Its tracks stay in the library.`, 'Delete').then((yes) => {
        if (yes) savePlaylists(Playlists.deletePlaylist(playlists, list.id));
      });
    });
    $('playlist-play').addEventListener('click', () => { const list = selectedList(); if (list) playPlaylist(list); });
    win.addEventListener('storage', (event) => {
      if (event.key === Playlists.STORAGE_KEY) {
        playlists = Playlists.load(storage);
        renderPlaylists();
      }
    });

    // -- Queue
    function renderQueue() {
      const ul = $('queue-list');
      ul.textContent = '';
      const queue = engine.queue;
      $('queue-summary').textContent = queue.tracks.length ? `${queue.tracks.length} in the queue${queue.shuffle ? ', shuffled' : ''}` : 'The queue is empty';
      $('queue-save').disabled = !queue.tracks.length;
      // A whole library can be queued; the view lists what comes soon.
      const from = Math.max(0, queue.position - 20);
      const to = Math.min(queue.order.length, Math.max(queue.position, 0) + QUEUE_SHOWN);
      queue.order.slice(from, to).forEach((trackIndex, shown) => {
        const position = from + shown;
        const track = queue.tracks[trackIndex];
        const li = doc.createElement('li');
        li.className = `file-item${position === queue.position ? ' current' : ''}`;
        li.innerHTML = '<span class="file-sub"></span><div class="track-text"><div class="file-name"></div><div class="file-sub meta"></div></div><span class="track-duration"></span><span class="file-end"><button type="button" class="row-action" title="Remove from queue" aria-label="Remove from queue"><svg viewBox="0 0 16 16"><path d="M4.5 4.5l7 7M11.5 4.5l-7 7"/></svg></button></span>';
        li.querySelector('.file-sub').textContent = position === queue.position ? '▶' : String(position + 1);
        li.querySelector('.file-name').textContent = track.title || track.fileName || 'Untitled';
        li.querySelector('.meta').textContent = trackSubtitle(track);
        li.querySelector('.track-duration').textContent = Number.isFinite(track.duration) ? Media.formatTime(track.duration) : '';
        li.querySelector('.row-action').hidden = position === queue.position;
        li.addEventListener('click', (event) => { if (event.target.closest('.row-action')) engine.removeQueued(position); });
        li.addEventListener('dblclick', (event) => { if (!event.target.closest('.row-action')) engine.jumpTo(position); });
        ul.append(li);
      });
      if (to < queue.order.length) {
        const li = doc.createElement('li');
        li.className = 'file-item unavailable';
        li.innerHTML = '<span></span><span class="file-name"></span>';
        li.querySelector('.file-name').textContent = `and ${(queue.order.length - to).toLocaleString('en-US')} more`;
        ul.append(li);
      }
    }
    $('queue-save').addEventListener('click', async () => {
      const name = await askName('Save queue as playlist', 'Queue');
      if (!name) return;
      const tracks = engine.queue.order.map((i) => engine.queue.tracks[i]);
      const created = Playlists.createPlaylist(playlists, name, undefined, tracks);
      selectedPlaylist = created.list.id;
      savePlaylists(created.state);
      setStatus(`Saved ${tracks.length} tracks as ${created.list.name}`);
    });

    // -- Settings dialog
    const skinGrid = $('skin-grid');
    const swatches = {
      graphite: ['#181b21', '#ffb347', 'VT323'],
      phosphor: ['#06120a', '#43ff86', 'VT323'],
      arcade: ['#24184a', '#5ff2ff', 'Silkscreen'],
      daylight: ['#f3efe7', '#d9572b', 'Oxanium'],
    };
    function renderSkins() {
      skinGrid.textContent = '';
      const currentSkin = doc.documentElement.dataset.skin;
      for (const skin of Skins.SKINS) {
        const card = doc.createElement('button');
        card.type = 'button';
        card.className = 'skin-card';
        card.setAttribute('role', 'radio');
        card.setAttribute('aria-checked', String(skin.id === currentSkin));
        const [bg, ink, font] = swatches[skin.id];
        card.innerHTML = '<span class="skin-swatch"><b>12:34</b><span class="skin-bars" style="display:flex;gap:2px;align-items:flex-end;height:16px"></span></span><span class="skin-name"></span><span class="skin-note"></span>';
        const swatch = card.querySelector('.skin-swatch');
        swatch.style.background = bg;
        swatch.style.color = ink;
        swatch.style.fontFamily = `"${font}", monospace`;
        // A skin's own font loads only once something uses it; its preview must not wait.
        if (doc.fonts && doc.fonts.load) doc.fonts.load(`18px "${font}"`).catch(() => {});
        const bars = card.querySelector('.skin-bars');
        for (const h of [6, 12, 16, 9, 13, 5]) {
          const bar = doc.createElement('span');
          bar.style.height = `${h}px`;
          bars.append(bar);
        }
        card.querySelector('.skin-name').textContent = skin.name;
        card.querySelector('.skin-note').textContent = skin.note;
        card.addEventListener('click', () => {
          Skins.applySkin(doc, storage, skin.id);
          renderSkins();
          renderEqualizer();
          reportMiniHeight();
        });
        skinGrid.append(card);
      }
    }
    $('display-style').value = Skins.storedDisplayStyle(storage);
    $('display-style').addEventListener('change', (event) => display.setStyle(Skins.saveDisplayStyle(storage, event.target.value)));
    $('setting-gapless').checked = engine.gaplessEnabled;
    $('setting-gapless').addEventListener('change', (event) => engine.setGapless(event.target.checked));
    $('btn-settings').addEventListener('click', () => { const d = $('skins-dialog'); if (!d.open) d.showModal(); });
    const spotify = win.QuillmereSpotify ? win.QuillmereSpotify.mount(win) : null;
    const spotifyView = spotify && win.QuillmereSpotify.mountView(win, spotify, {
      engine,
      libraryTracks: () => libraryState.snapshot.tracks,
      savePlaylist: (name, tracks) => {
        const created = Playlists.createPlaylist(playlists, name, undefined, tracks);
        selectedPlaylist = created.list.id;
        savePlaylists(created.state);
        return created.list;
      },
    });
    // The program also opens this dialog from its menu; keep it current.
    const settingsObserver = new win.MutationObserver(() => {
      if (!$('skins-dialog').open) return;
      renderSkins();
      if (spotify) spotify.refresh();
    });
    settingsObserver.observe($('skins-dialog'), { attributes: true, attributeFilter: ['open'] });
    renderSkins();

    // -- Mini mode
    function reportMiniHeight() {
      if (!doc.documentElement.classList.contains('mini')) return;
      const height = doc.querySelector('.titlebar').offsetHeight + doc.querySelector('.deck').scrollHeight;
      postQuietly('playerWindow', { miniHeight: clampMiniHeight(height) });
    }
    win.quillmereMiniMode = (on) => {
      doc.documentElement.classList.toggle('mini', Boolean(on));
      if (on) win.requestAnimationFrame(reportMiniHeight);
      else renderTracks(true);
      return Boolean(on);
    };
    // -- System-audio visualizer: the display shows its levels, the SYS
    // chip its state ("mixed" while it starts).
    win.quillmereSystemAudio = (levels, starting) => {
      const state = display.showSystemAudio(levels, starting);
      $('btn-system-audio').setAttribute('aria-pressed', { on: 'true', starting: 'mixed', off: 'false' }[state]);
    };

    // Nothing needs to be saved before the window goes to the dock; the
    // display simply stops drawing while the page is hidden.
    win.quillmerePrepareForDock = () => true;

    // -- Keyboard
    doc.addEventListener('keydown', (event) => {
      const target = event.target;
      const view = viewForKey(event);
      if (view && !target.closest('dialog')) {
        event.preventDefault();
        showView(view);
        return;
      }
      if (target.closest('input[type="search"], input[type="text"], select, dialog')) return;
      if (event.key === ' ' && !event.ctrlKey && !event.metaKey) {
        event.preventDefault();
        playOrPause();
      } else if (event.key === 'ArrowRight' && event.altKey) engine.next();
      else if (event.key === 'ArrowLeft' && event.altKey) engine.previous();
      else if (event.key === 'ArrowRight' && !target.closest('input')) engine.seek(engine.position + 5);
      else if (event.key === 'ArrowLeft' && !target.closest('input')) engine.seek(engine.position - 5);
      else if ((event.ctrlKey || event.metaKey) && event.key === 'f') {
        event.preventDefault();
        showView('library');
        $('library-search').focus();
      }
    });

    // -- Start
    if (Skins.readSetting(storage, 'quillmere-equalizer-visible') === '1') setEqualizerVisible(true);
    renderEqualizer();
    renderState();
    renderTrack();
    recompute();
    renderFolders();
    renderProgress();
    libraryAction({ action: 'load' });

    const radio = new win.QuillmereRadioStreams.RadioView({ win, engine, post: postQuietly, storage });

    win.quillmerePlayer = { engine, equalizer, display, folders, radio, spotify, spotifyView, cast, showView, setEqualizerVisible };
  }

  return {
    parseSnapshot, prepareSnapshot, snapshotWorkerSource, trackColumns, tracksFromColumns, unpackTexts, visibleTracks, visibleRange, progressText, duplicateProgressText, trackSubtitle,
    clampMiniHeight, countLabel, noMatchText, wheelSteps, installLibraryHooks, libraryState, start, ROW_HEIGHT,
  };
}));
