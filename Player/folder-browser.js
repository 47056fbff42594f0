// The folder browser: walks a folder the user picks, by the ids the player
// hands out, and plays its files without adding them to the library; it also
// finds a playlist's browsed file again after a restart.
(function (root, factory) {
  const api = factory(root);
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.QuillmereFolderBrowser = api;
}(typeof globalThis !== 'undefined' ? globalThis : this, function (root) {
  'use strict';

  const collator = typeof Intl !== 'undefined' ? new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' }) : null;

  function compareNames(a, b) {
    return collator ? collator.compare(a, b) : (a < b ? -1 : a > b ? 1 : 0);
  }

  function titleFromFileName(name) {
    const base = String(name).replace(/\.[^.]+$/, '');
    // "03 - Song" and "03. Song" read better without the track number.
    return base.replace(/^\d{1,3}\s*[-._)]\s*/, '').trim() || base;
  }

  // Replies keep the folder's own order; the page sorts for reading.
  function parseListing(reply) {
    if (!reply || !Array.isArray(reply.directories) || !Array.isArray(reply.files)) {
      throw new Error('The folder browser gave an answer the page cannot read.');
    }
    const directories = reply.directories
      .filter((d) => d && typeof d.id === 'string' && typeof d.name === 'string')
      .sort((a, b) => compareNames(a.name, b.name));
    const files = reply.files
      .filter((f) => f && typeof f.name === 'string' && typeof f.url === 'string')
      .sort((a, b) => compareNames(a.name, b.name));
    return { directories, files };
  }

  // `folders`: the names from the chosen folder down to the files' folder,
  // which find a file again once its served path is gone.
  function tracksFromFiles(files, folderName, folders = []) {
    return files.map((file) => ({
      url: file.url,
      title: titleFromFileName(file.name),
      artist: '',
      album: folderName || '',
      fileName: file.name,
      source: 'folder',
      ...(folders.length ? { browsePath: { folders: folders.slice(), file: file.name } } : {}),
    }));
  }

  // Browsed files are not in the library, so their tags are read here, from
  // the first part of the file the player serves, with the bundled reader.
  function tagsFromMetadata(metadata) {
    const common = (metadata && metadata.common) || {};
    const tags = {};
    if (typeof common.title === 'string' && common.title.trim()) tags.title = common.title.trim();
    if (typeof common.artist === 'string' && common.artist.trim()) tags.artist = common.artist.trim();
    if (typeof common.album === 'string' && common.album.trim()) tags.album = common.album.trim();
    if (typeof common.albumartist === 'string' && common.albumartist.trim()) tags.albumArtist = common.albumartist.trim();
    const duration = metadata && metadata.format && metadata.format.duration;
    if (Number.isFinite(duration) && duration > 0) tags.duration = duration;
    const picture = Array.isArray(common.picture) ? common.picture[0] : null;
    if (picture && picture.data && picture.data.length) tags.picture = { data: picture.data, format: picture.format || 'image/jpeg' };
    return tags;
  }

  let readerLoading = null;
  function loadTagReader(doc) {
    if (root.musicMetadata) return Promise.resolve(root.musicMetadata);
    if (!readerLoading) {
      readerLoading = new Promise((resolve, reject) => {
        const script = doc.createElement('script');
        script.src = 'assets/vendor/music-metadata.js';
        script.onload = () => (root.musicMetadata ? resolve(root.musicMetadata) : reject(new Error('no reader')));
        script.onerror = () => { readerLoading = null; reject(new Error('The tag reader couldn’t be loaded.')); };
        doc.head.append(script);
      });
    }
    return readerLoading;
  }

  async function readTags(track, doc) {
    const reader = await loadTagReader(doc);
    const controller = new root.AbortController();
    try {
      const response = await root.fetch(track.url, { signal: controller.signal });
      if (!response.ok || !response.body) return {};
      const size = Number(response.headers.get('Content-Length')) || undefined;
      const metadata = await reader.parseWebStream(response.body, { mimeType: response.headers.get('Content-Type') || undefined, size }, { duration: false, skipPostHeaders: true });
      return tagsFromMetadata(metadata);
    } finally {
      controller.abort();
    }
  }

  class FolderBrowser {
    constructor(bridge) {
      this.bridge = bridge;
      this.trail = [];
      this.listing = { directories: [], files: [] };
      this.error = '';
      this.loading = false;
      this.listeners = [];
      this.served = new Map();
      this.probes = new Map();
    }

    onChange(listener) {
      this.listeners.push(listener);
    }

    changed() {
      this.listeners.forEach((listener) => listener(this));
    }

    get folder() {
      return this.trail[this.trail.length - 1] || null;
    }

    async choose() {
      this.error = '';
      let chosen;
      try {
        chosen = await this.bridge.post('folderBrowser', { action: 'choose' });
      } catch (error) {
        this.error = error.message;
        this.changed();
        return;
      }
      // Null: cancelled, or another choice is open. The old folder stays.
      if (!chosen || typeof chosen.id !== 'string') return;
      this.trail = [{ id: chosen.id, name: String(chosen.name || '') }];
      await this.refresh();
    }

    async open(directory) {
      this.trail = this.trail.concat([{ id: directory.id, name: directory.name }]);
      await this.refresh();
    }

    async up(depth) {
      if (depth < 0 || depth >= this.trail.length - 1) return;
      this.trail = this.trail.slice(0, depth + 1);
      await this.refresh();
    }

    async refresh() {
      const folder = this.folder;
      if (!folder) return;
      this.loading = true;
      this.error = '';
      this.changed();
      try {
        const reply = await this.bridge.post('folderBrowser', { action: 'list', id: folder.id });
        if (folder !== this.folder) return;
        this.listing = parseListing(reply);
        for (const file of this.listing.files) this.served.set(file.url, true);
      } catch (error) {
        if (folder !== this.folder) return;
        this.listing = { directories: [], files: [] };
        this.error = error.message;
      } finally {
        if (folder === this.folder) {
          this.loading = false;
          this.changed();
        }
      }
    }

    async showInFiles() {
      const folder = this.folder;
      if (!folder) return;
      try {
        await this.bridge.post('folderBrowser', { action: 'finder', id: folder.id });
        this.error = '';
      } catch (error) {
        this.error = error.message;
      }
      this.changed();
    }

    tracks() {
      return tracksFromFiles(this.listing.files, this.folder ? this.folder.name : '', this.trail.map((f) => f.name));
    }

    // The player serves a browsed file's path for the run in which it was
    // listed; after a restart the path is gone. The answer for a path is
    // asked once (true or false), undefined until it is known.
    knownServed(url) {
      return this.served.get(url);
    }

    probe(url) {
      if (this.served.get(url) === true) return Promise.resolve(true);
      if (!this.probes.has(url)) {
        this.probes.set(url, root.fetch(url, { method: 'HEAD', cache: 'no-store' })
          .then((response) => response.ok, () => false)
          .then((ok) => { this.served.set(url, ok); return ok; }));
      }
      return this.probes.get(url);
    }

    // Whether the chosen folder is one of those above a stored file.
    canLocate(browsePath) {
      const top = this.trail[0];
      return Boolean(top && browsePath && browsePath.folders.includes(top.name));
    }

    // Finds a stored file again below the chosen folder by its folders' names,
    // listing through the bridge (which serves what it lists). `listings`
    // shares the listings of one pass over many files. Null when not found.
    async locate(browsePath, listings = new Map()) {
      if (!this.canLocate(browsePath)) return null;
      const list = (id) => {
        if (!listings.has(id)) listings.set(id, this.bridge.post('folderBrowser', { action: 'list', id }).then(parseListing));
        return listings.get(id);
      };
      try {
        let id = this.trail[0].id;
        for (const name of browsePath.folders.slice(browsePath.folders.indexOf(this.trail[0].name) + 1)) {
          const folder = (await list(id)).directories.find((d) => d.name === name);
          if (!folder) return null;
          id = folder.id;
        }
        const file = (await list(id)).files.find((f) => f.name === browsePath.file);
        if (!file) return null;
        this.served.set(file.url, true);
        return file.url;
      } catch {
        return null;
      }
    }
  }

  return { compareNames, titleFromFileName, parseListing, tracksFromFiles, tagsFromMetadata, readTags, FolderBrowser };
}));
