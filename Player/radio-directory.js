// The person's internet radio stations: a list they add to, edit, reorder and
// remove, kept in the page's own storage across restarts. Pure list logic; the
// view (radio-streams.js) owns the DOM.
(function (root, factory) {
  const api = factory();
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.QuillmereRadioDirectory = api;
}(typeof globalThis !== 'undefined' ? globalThis : this, function () {
  'use strict';

  const STORAGE_KEY = 'quillmere-radio-stations';
  const MAX_NAME = 80;
  // The program watches no link longer than this for titles.
  const MAX_URL = 4096;

  function emptyDirectory() {
    return { nextId: 1, stations: [] };
  }

  // A station's name and stream link as the person typed them: the clean form,
  // or the sentence that says what is wrong.
  function checkStation(name, url) {
    const cleanName = String(name || '').replace(/\s+/g, ' ').trim().slice(0, MAX_NAME);
    const link = String(url || '').trim();
    if (!cleanName) return { error: 'Give the station a name.' };
    if (!link) return { error: 'Paste the station’s stream link.' };
    if (link.length > MAX_URL) return { error: 'This stream link is too long.' };
    let parsed;
    try {
      parsed = new URL(link);
    } catch {
      return { error: 'This isn’t a web link. Stream links begin with http:// or https://.' };
    }
    if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') {
      return { error: 'Only http:// and https:// stream links can be played.' };
    }
    if (!parsed.hostname) return { error: 'This stream link has no server name.' };
    if (parsed.username || parsed.password) return { error: 'Stream links with a user name or password can’t be played.' };
    return { name: cleanName, url: parsed.href };
  }

  function addStation(directory, name, url) {
    const checked = checkStation(name, url);
    if (checked.error) return { directory, error: checked.error };
    const station = { id: directory.nextId, name: checked.name, url: checked.url };
    return { directory: { nextId: directory.nextId + 1, stations: directory.stations.concat([station]) }, station };
  }

  function editStation(directory, id, name, url) {
    const checked = checkStation(name, url);
    if (checked.error) return { directory, error: checked.error };
    if (!directory.stations.some((s) => s.id === id)) return { directory, error: 'This station is no longer in the list.' };
    const stations = directory.stations.map((s) => (s.id === id ? { id, name: checked.name, url: checked.url } : s));
    return { directory: { ...directory, stations } };
  }

  function removeStation(directory, id) {
    return { ...directory, stations: directory.stations.filter((s) => s.id !== id) };
  }

  // Moves a station by `offset` places (-1 up, +1 down), staying in the list.
  function moveStation(directory, id, offset) {
    const from = directory.stations.findIndex((s) => s.id === id);
    const to = from + offset;
    if (from < 0 || to < 0 || to >= directory.stations.length) return directory;
    const stations = directory.stations.slice();
    const [station] = stations.splice(from, 1);
    stations.splice(to, 0, station);
    return { ...directory, stations };
  }

  function findStation(directory, id) {
    return directory.stations.find((s) => s.id === id) || null;
  }

  // What was stored, keeping only well-formed stations; ids stay unique and
  // the next id stays above every one in use.
  function load(storage) {
    let stored = null;
    try {
      stored = JSON.parse(storage.getItem(STORAGE_KEY));
    } catch {
      stored = null;
    }
    if (!stored || !Array.isArray(stored.stations)) return emptyDirectory();
    const seen = new Set();
    const stations = [];
    for (const entry of stored.stations) {
      if (!entry || !Number.isSafeInteger(entry.id) || entry.id < 1 || seen.has(entry.id)) continue;
      const checked = checkStation(entry.name, entry.url);
      if (checked.error) continue;
      seen.add(entry.id);
      stations.push({ id: entry.id, name: checked.name, url: checked.url });
    }
    const highest = stations.reduce((max, s) => Math.max(max, s.id), 0);
    const nextId = Number.isSafeInteger(stored.nextId) && stored.nextId > highest ? stored.nextId : highest + 1;
    return { nextId, stations };
  }

  function save(storage, directory) {
    try {
      storage.setItem(STORAGE_KEY, JSON.stringify(directory));
      return true;
    } catch {
      return false;
    }
  }

  return {
    STORAGE_KEY, MAX_NAME, MAX_URL, emptyDirectory, checkStation, addStation, editStation, removeStation,
    moveStation, findStation, load, save,
  };
}));
