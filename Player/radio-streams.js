// Internet radio playback. Not wired yet: the view stays hidden.
(function (root) {
  'use strict';
  const service = { id: 'radio', name: 'Internet Radio', available: false, note: 'Radio stations are not available yet.' };
  if (typeof module === 'object' && module.exports) module.exports = service;
  else (root.QuillmereServices = root.QuillmereServices || []).push(service);
}(typeof globalThis !== 'undefined' ? globalThis : this));
