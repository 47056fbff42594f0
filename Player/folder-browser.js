// The folder browser: walks a folder the user picks, by the ids the player
// hands out, and plays its files without adding them to the library.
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

  function tracksFromFiles(files, folderName) {
    return files.map((file) => ({
      url: file.url,
      title: titleFromFileName(file.name),
      artist: '',
      album: folderName || '',
      fileName: file.name,
      source: 'folder',
    }));
  }

  class FolderBrowser {
    constructor(bridge) {
      this.bridge = bridge;
      this.trail = [];
      this.listing = { directories: [], files: [] };
      this.error = '';
      this.loading = false;
      this.listeners = [];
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
      return tracksFromFiles(this.listing.files, this.folder ? this.folder.name : '');
    }
  }

  return { compareNames, titleFromFileName, parseListing, tracksFromFiles, FolderBrowser };
}));
