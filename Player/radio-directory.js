// The radio station directory. Not wired yet: the view stays hidden.
(function (root) {
  'use strict';
  const service = { id: 'radio-directory', name: 'Station Directory', available: false, note: 'The station directory is not available yet.' };
  if (typeof module === 'object' && module.exports) module.exports = service;
  else (root.QuillmereServices = root.QuillmereServices || []).push(service);
}(typeof globalThis !== 'undefined' ? globalThis : this));
