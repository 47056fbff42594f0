// Spotify browsing and remote control. Not wired yet: the view stays hidden.
(function (root) {
  'use strict';
  const service = { id: 'spotify', name: 'Spotify', available: false, note: 'Spotify is not available yet.' };
  if (typeof module === 'object' && module.exports) module.exports = service;
  else (root.QuillmereServices = root.QuillmereServices || []).push(service);
}(typeof globalThis !== 'undefined' ? globalThis : this));
