// Page-wide basics shared by the player and the lyrics page: the one function
// through which every bridge is called, and the skins.
(function (root, factory) {
  const api = factory(root);
  if (typeof module === 'object' && module.exports) module.exports = api;
  else {
    root.QuillmereSkins = api;
    if (root.window && !root.quillmereBridge) root.quillmereBridge = api.createBridge(root);
  }
}(typeof globalThis !== 'undefined' ? globalThis : this, function (root) {
  'use strict';

  const REQUEST_EVENT = 'quillmere-bridge-request';
  const REPLY_EVENT = 'quillmere-bridge-reply';
  const UNAVAILABLE = 'Not available outside the app.';

  // The native handlers live in an isolated world; a relay there listens for
  // our request events and answers with reply events. Details travel as JSON
  // text because objects do not cross worlds. The relay accepts a request
  // synchronously with preventDefault(), so a page opened in a plain browser
  // learns at once that nobody is listening.
  function createBridge(target) {
    const pending = new Map();
    let counter = 0;
    const prefix = Math.random().toString(36).slice(2, 10);
    const bridge = { available: true };

    target.addEventListener(REPLY_EVENT, (event) => {
      let reply;
      try {
        reply = JSON.parse(event.detail);
      } catch {
        return;
      }
      if (!reply || typeof reply.id !== 'string' || !pending.has(reply.id)) return;
      const { resolve, reject } = pending.get(reply.id);
      pending.delete(reply.id);
      if (typeof reply.error === 'string') reject(new Error(reply.error));
      else resolve(reply.value === undefined ? null : reply.value);
    });

    bridge.post = function post(name, body) {
      counter += 1;
      const id = `${prefix}-${counter}`;
      let detail;
      try {
        detail = JSON.stringify({ id, name, body: body === undefined ? null : body });
      } catch (error) {
        return Promise.reject(error);
      }
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        const event = new target.CustomEvent(REQUEST_EVENT, { detail, cancelable: true });
        const accepted = !target.dispatchEvent(event);
        if (!accepted) {
          pending.delete(id);
          bridge.available = false;
          reject(new Error(UNAVAILABLE));
        } else {
          bridge.available = true;
        }
      });
    };
    bridge.pendingCount = () => pending.size;
    return bridge;
  }

  const SKINS = [
    { id: 'graphite', name: 'Graphite', note: 'Quiet charcoal with an amber display.' },
    { id: 'phosphor', name: 'Phosphor', note: 'Green terminal glow, monospaced throughout.' },
    { id: 'arcade', name: 'Arcade', note: 'Pixel type on deep violet.' },
    { id: 'daylight', name: 'Daylight', note: 'Soft paper tones, easy on bright rooms.' },
  ];
  const SKIN_KEY = 'quillmere-skin';
  const DISPLAY_KEY = 'quillmere-display-style';
  const DISPLAY_STYLES = ['bars', 'blocks', 'line'];

  function normalizeSkin(id) {
    return SKINS.some((skin) => skin.id === id) ? id : SKINS[0].id;
  }

  function normalizeDisplayStyle(style) {
    return DISPLAY_STYLES.includes(style) ? style : DISPLAY_STYLES[0];
  }

  function readSetting(storage, key) {
    try {
      return storage ? storage.getItem(key) : null;
    } catch {
      return null;
    }
  }

  function writeSetting(storage, key, value) {
    try {
      if (storage) storage.setItem(key, value);
    } catch {
      // Storage full or disabled: the choice lasts for this session only.
    }
  }

  function applySkin(doc, storage, id) {
    const skin = normalizeSkin(id);
    doc.documentElement.dataset.skin = skin;
    writeSetting(storage, SKIN_KEY, skin);
    return skin;
  }

  function storedSkin(storage) {
    return normalizeSkin(readSetting(storage, SKIN_KEY));
  }

  function storedDisplayStyle(storage) {
    return normalizeDisplayStyle(readSetting(storage, DISPLAY_KEY));
  }

  function saveDisplayStyle(storage, style) {
    const value = normalizeDisplayStyle(style);
    writeSetting(storage, DISPLAY_KEY, value);
    return value;
  }

  // Both pages follow a skin chosen in the other one.
  function followSkinChanges(win) {
    win.addEventListener('storage', (event) => {
      if (event.key === SKIN_KEY) win.document.documentElement.dataset.skin = normalizeSkin(event.newValue);
    });
  }

  if (root.document && root.document.documentElement) {
    root.document.documentElement.dataset.skin = storedSkin(root.localStorage);
  }

  return {
    createBridge, REQUEST_EVENT, REPLY_EVENT, UNAVAILABLE,
    SKINS, DISPLAY_STYLES, normalizeSkin, normalizeDisplayStyle, applySkin, storedSkin,
    storedDisplayStyle, saveDisplayStyle, followSkinChanges, readSetting, writeSetting,
  };
}));
