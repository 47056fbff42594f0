// The lyrics window: shows the lyrics stored in the playing track's tags.
// The player page writes what plays to shared storage; both pages share the
// origin, so this page can read the track itself.
(function (root, factory) {
  const api = factory(root);
  if (typeof module === 'object' && module.exports) module.exports = api;
  else {
    root.QuillmereLyrics = api;
    if (root.document.readyState === 'loading') root.document.addEventListener('DOMContentLoaded', () => api.start(root), { once: true });
    else api.start(root);
  }
}(typeof globalThis !== 'undefined' ? globalThis : this, function (root) {
  'use strict';

  const NOW_PLAYING_KEY = 'quillmere-now-playing';

  function parseNowPlaying(textValue) {
    try {
      const value = JSON.parse(textValue);
      if (!value || typeof value.url !== 'string') return null;
      return {
        url: value.url,
        title: typeof value.title === 'string' ? value.title : '',
        artist: typeof value.artist === 'string' ? value.artist : '',
        album: typeof value.album === 'string' ? value.album : '',
      };
    } catch {
      return null;
    }
  }

  // Tags may hold plain lyrics, time-synchronised lines, or both.
  function lyricsFromMetadata(metadata) {
    const entries = (metadata && metadata.common && metadata.common.lyrics) || [];
    for (const entry of entries) {
      if (typeof entry === 'string' && entry.trim()) return entry.trim();
      if (entry && typeof entry.text === 'string' && entry.text.trim()) return entry.text.trim();
      if (entry && Array.isArray(entry.syncText) && entry.syncText.length) {
        return entry.syncText.map((line) => line.text || '').join('\n').trim();
      }
    }
    return '';
  }

  function start(win) {
    const doc = win.document;
    const $ = (id) => doc.getElementById(id);
    win.QuillmereSkins.followSkinChanges(win);
    let shownURL = null;
    let reading = null;

    $('lyrics-close').addEventListener('click', () => {
      win.quillmereBridge.post('lyricsWindow', 'close').catch(() => win.close());
    });

    function showText(message, lyrics) {
      $('lyrics-empty').hidden = Boolean(lyrics);
      $('lyrics-empty').textContent = message;
      $('lyrics-text').hidden = !lyrics;
      $('lyrics-text').textContent = lyrics || '';
      $('lyrics-body').scrollTop = 0;
    }

    async function readLyrics(track) {
      if (reading) reading.abort();
      const controller = new win.AbortController();
      reading = controller;
      showText('Reading the track’s tags…', '');
      try {
        const response = await win.fetch(track.url, { signal: controller.signal });
        if (!response.ok || !response.body) throw new Error('unreadable');
        const size = Number(response.headers.get('Content-Length')) || undefined;
        const metadata = await win.musicMetadata.parseWebStream(
          response.body,
          { mimeType: response.headers.get('Content-Type') || undefined, size },
          { duration: false, skipCovers: true, skipPostHeaders: true },
        );
        controller.abort();
        if (reading !== controller) return;
        const lyrics = lyricsFromMetadata(metadata);
        showText(lyrics ? '' : 'This track has no lyrics in its tags.', lyrics);
      } catch {
        if (reading !== controller) return;
        showText('The lyrics of this track couldn’t be read.', '');
      }
    }

    function render() {
      let track = null;
      try {
        track = parseNowPlaying(win.localStorage.getItem(NOW_PLAYING_KEY));
      } catch {
        track = null;
      }
      $('lyrics-title').textContent = track ? track.title || 'Untitled' : 'Nothing playing';
      $('lyrics-sub').textContent = track ? [track.artist, track.album].filter(Boolean).join(' — ') : '';
      if (!track) {
        shownURL = null;
        if (reading) reading.abort();
        showText('Lyrics appear here when the playing track has them in its tags.', '');
        return;
      }
      if (track.url === shownURL) return;
      shownURL = track.url;
      readLyrics(track);
    }

    win.addEventListener('storage', (event) => { if (event.key === NOW_PLAYING_KEY) render(); });
    render();
  }

  return { parseNowPlaying, lyricsFromMetadata, start };
}));
