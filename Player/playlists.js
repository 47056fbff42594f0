// Playlists kept in the page's own storage. Library media paths change at
// every launch, so an entry remembers the library track id and finds the
// current path again through the latest library snapshot. A file from the
// folder browser keeps its path there too (the chosen folder's name, the
// folders below it, its file name), since its served path lasts one run.
(function (root, factory) {
  const api = factory(root);
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.QuillmerePlaylists = api;
}(typeof globalThis !== 'undefined' ? globalThis : this, function () {
  'use strict';

  const STORAGE_KEY = 'quillmere-playlists';
  const NAME_LIMIT = 80;

  function emptyState() {
    return { version: 1, lists: [] };
  }

  function cleanName(name) {
    const text = String(name ?? '').replace(/\s+/g, ' ').trim();
    return text.slice(0, NAME_LIMIT);
  }

  function uniqueName(state, wanted, exceptId) {
    const base = cleanName(wanted) || 'New Playlist';
    const taken = new Set(state.lists.filter((list) => list.id !== exceptId).map((list) => list.name.toLowerCase()));
    if (!taken.has(base.toLowerCase())) return base;
    for (let n = 2; ; n += 1) {
      const candidate = `${base} ${n}`;
      if (!taken.has(candidate.toLowerCase())) return candidate;
    }
  }

  // { folders: [chosen folder, ..., the file's folder], file } or null.
  function cleanBrowsePath(value) {
    if (!value || !Array.isArray(value.folders) || !value.folders.length || typeof value.file !== 'string' || !value.file) return null;
    if (!value.folders.every((name) => typeof name === 'string' && name)) return null;
    return { folders: value.folders.slice(), file: value.file };
  }

  function entryFor(track) {
    const entry = {
      title: String(track.title || ''),
      artist: String(track.artist || ''),
      album: String(track.album || ''),
    };
    if (track.libraryId || track.id) entry.libraryId = String(track.libraryId || track.id);
    if (Number.isFinite(track.duration)) entry.duration = track.duration;
    if (!entry.libraryId && track.url) {
      entry.url = String(track.url);
      const path = cleanBrowsePath(track.browsePath);
      if (path) entry.browsePath = path;
    }
    return entry;
  }

  function cleanEntry(value) {
    if (!value || typeof value !== 'object') return null;
    const entry = entryFor({ ...value, id: value.libraryId });
    return entry.libraryId || entry.url ? entry : null;
  }

  // Whatever is stored, reading gives a usable state: a damaged record loses
  // only the parts that cannot be read.
  function parseState(text) {
    let value;
    try {
      value = JSON.parse(text);
    } catch {
      return emptyState();
    }
    const state = emptyState();
    if (!value || !Array.isArray(value.lists)) return state;
    const ids = new Set();
    for (const list of value.lists) {
      if (!list || typeof list.id !== 'string' || !list.id || ids.has(list.id)) continue;
      ids.add(list.id);
      state.lists.push({
        id: list.id,
        name: uniqueName(state, list.name),
        tracks: Array.isArray(list.tracks) ? list.tracks.map(cleanEntry).filter(Boolean) : [],
      });
    }
    return state;
  }

  function newId(random = Math.random) {
    return `pl-${Date.now().toString(36)}-${Math.floor(random() * 1e9).toString(36)}`;
  }

  function createPlaylist(state, name, id = newId(), tracks = []) {
    const list = { id, name: uniqueName(state, name), tracks: tracks.map(entryFor) };
    return { state: { ...state, lists: state.lists.concat([list]) }, list };
  }

  function mapList(state, id, change) {
    return { ...state, lists: state.lists.map((list) => (list.id === id ? change(list) : list)) };
  }

  function renamePlaylist(state, id, name) {
    if (!cleanName(name)) return state;
    return mapList(state, id, (list) => ({ ...list, name: uniqueName(state, name, id) }));
  }

  function deletePlaylist(state, id) {
    return { ...state, lists: state.lists.filter((list) => list.id !== id) };
  }

  function addTracks(state, id, tracks) {
    return mapList(state, id, (list) => ({ ...list, tracks: list.tracks.concat(tracks.map(entryFor)) }));
  }

  function removeTrack(state, id, index) {
    return mapList(state, id, (list) => ({ ...list, tracks: list.tracks.filter((_, i) => i !== index) }));
  }

  function moveTrack(state, id, from, to) {
    return mapList(state, id, (list) => {
      if (from < 0 || from >= list.tracks.length || to < 0 || to >= list.tracks.length || from === to) return list;
      const tracks = list.tracks.slice();
      const [moved] = tracks.splice(from, 1);
      tracks.splice(to, 0, moved);
      return { ...list, tracks };
    });
  }

  // Paths on the page's own origin are served by the player for one run;
  // other links (a radio stream) are kept as they are.
  function isServedPath(url) {
    return typeof url === 'string' && url.startsWith('/') && !url.startsWith('//');
  }

  // Turns stored entries into playable tracks with this run's paths. Entries
  // whose track is no longer in the library stay listed but cannot play. A
  // browsed file plays from its path while the player still serves it
  // (`folderFiles.served(url)`: true, false, or undefined until known), or
  // once the folder browser can find it again (`folderFiles.canLocate`).
  function resolveTracks(list, libraryById, folderFiles = null) {
    return list.tracks.map((entry) => {
      const live = entry.libraryId ? libraryById.get(entry.libraryId) : null;
      if (live) return { ...live, available: true };
      if (!entry.url || entry.libraryId) return { ...entry, id: entry.libraryId, available: false };
      if (!isServedPath(entry.url)) return { ...entry, available: true };
      const track = { ...entry, source: 'folder', fileName: entry.browsePath ? entry.browsePath.file : '' };
      const served = folderFiles ? folderFiles.served(entry.url) : true;
      track.available = served !== false || Boolean(entry.browsePath && folderFiles.canLocate(entry.browsePath));
      return track;
    });
  }

  // What an unplayable entry's row says.
  function unavailableText(track) {
    if (track.libraryId || !track.url) return 'Not in the library any more';
    if (track.browsePath) return `Browse “${track.browsePath.folders[0]}” in Folders to play it`;
    return 'Browsed before Quillmere restarted: add it again';
  }

  // A browsed file's new path; nothing changes when the entry at `index` no
  // longer has the old path (the list was edited meanwhile).
  function replaceUrl(state, id, index, oldUrl, url) {
    return mapList(state, id, (list) => ({
      ...list,
      tracks: list.tracks.map((entry, i) => (i === index && entry.url === oldUrl ? { ...entry, url } : entry)),
    }));
  }

  function load(storage) {
    try {
      return parseState(storage.getItem(STORAGE_KEY));
    } catch {
      return emptyState();
    }
  }

  function save(storage, state) {
    try {
      storage.setItem(STORAGE_KEY, JSON.stringify(state));
      return true;
    } catch {
      return false;
    }
  }

  return {
    STORAGE_KEY, emptyState, cleanName, uniqueName, parseState, createPlaylist, renamePlaylist, deletePlaylist,
    addTracks, removeTrack, moveTrack, resolveTracks, unavailableText, replaceUrl, isServedPath, load, save, entryFor,
  };
}));
