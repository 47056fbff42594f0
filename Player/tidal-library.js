// TIDAL catalogue and previews. Not wired yet: the view stays hidden.
(function (root) {
  'use strict';
  const service = { id: 'tidal', name: 'TIDAL', available: false, note: 'TIDAL is not available yet.' };
  if (typeof module === 'object' && module.exports) module.exports = service;
  else (root.QuillmereServices = root.QuillmereServices || []).push(service);
}(typeof globalThis !== 'undefined' ? globalThis : this));
