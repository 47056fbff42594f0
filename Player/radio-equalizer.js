// Per-station sound settings for radio. Not wired yet.
(function (root) {
  'use strict';
  const service = { id: 'radio-equalizer', name: 'Radio Sound', available: false, note: 'Per-station sound is not available yet.' };
  if (typeof module === 'object' && module.exports) module.exports = service;
  else (root.QuillmereServices = root.QuillmereServices || []).push(service);
}(typeof globalThis !== 'undefined' ? globalThis : this));
