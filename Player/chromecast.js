// Casting to receivers on the network. Its bridge is not wired yet, so the view stays hidden.
(function (root) {
  'use strict';
  const service = { id: 'cast', name: 'Cast', available: false, note: 'Casting to speakers and TVs is not available yet.' };
  if (typeof module === 'object' && module.exports) module.exports = service;
  else (root.QuillmereServices = root.QuillmereServices || []).push(service);
}(typeof globalThis !== 'undefined' ? globalThis : this));
