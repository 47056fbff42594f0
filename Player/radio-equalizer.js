// The equalizer on radio. A station's stream passes through the page's Web
// Audio graph (and so the equalizer) only when its server allows other sites
// to read it (CORS); otherwise the graph would hear silence, so such a stream
// plays on its own, unequalized, and the view says so.
(function (root, factory) {
  const api = factory();
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.QuillmereRadioEqualizer = api;
}(typeof globalThis !== 'undefined' ? globalThis : this, function () {
  'use strict';

  // How long the check waits for the stream's headers before playing without it.
  const PROBE_LIMIT_MS = 8000;

  const NOTES = {
    equalized: 'The equalizer applies to this station.',
    direct: 'This station doesn’t let other sites process its sound (no CORS), so it plays without the equalizer.',
  };

  // 'equalized' when the stream answers a cross-origin request with its own
  // consent, 'direct' otherwise (the element then finds out whether it plays).
  // Only the headers are waited for; the body is never read.
  async function soundPath(url, fetchImpl, { limitMs = PROBE_LIMIT_MS, setTimer = setTimeout, clearTimer = clearTimeout } = {}) {
    if (typeof fetchImpl !== 'function' || typeof AbortController !== 'function') return 'direct';
    const controller = new AbortController();
    const timer = setTimer(() => controller.abort(), limitMs);
    try {
      const response = await fetchImpl(url, { mode: 'cors', credentials: 'omit', cache: 'no-store', signal: controller.signal });
      return response && response.ok ? 'equalized' : 'direct';
    } catch {
      return 'direct';
    } finally {
      clearTimer(timer);
      controller.abort();
    }
  }

  return { PROBE_LIMIT_MS, NOTES, soundPath };
}));
