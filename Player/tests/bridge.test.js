'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { createBridge, REQUEST_EVENT, REPLY_EVENT, UNAVAILABLE } = require('../skins.js');

// A window stand-in: a real EventTarget, and a relay that answers the way
// BRIDGE.md tells the native side to.
function fakeWindow() {
  const target = new EventTarget();
  target.CustomEvent = CustomEvent;
  return target;
}

function installRelay(win, handlers) {
  const seen = [];
  win.addEventListener(REQUEST_EVENT, (event) => {
    const { id, name, body } = JSON.parse(event.detail);
    const handler = handlers[name];
    if (!handler) return;
    event.preventDefault();
    seen.push({ name, body });
    Promise.resolve()
      .then(() => handler(body))
      .then(
        (value) => win.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: JSON.stringify({ id, value: value ?? null }) })),
        (error) => win.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: JSON.stringify({ id, error: error.message }) })),
      );
  });
  return seen;
}

test('bridge round trips through the relay', async () => {
  const win = fakeWindow();
  const seen = installRelay(win, {
    folderBrowser: (body) => {
      if (body.action === 'list') throw new Error('Choose a folder first.');
      return { id: 'A', name: 'Music' };
    },
    playerWindow: () => undefined,
  });
  const bridge = createBridge(win);
  assert.deepEqual(await bridge.post('folderBrowser', { action: 'choose' }), { id: 'A', name: 'Music' });
  await assert.rejects(bridge.post('folderBrowser', { action: 'list', id: 'X' }), { message: 'Choose a folder first.' });
  assert.equal(await bridge.post('playerWindow', { equalizerVisible: true }), null);
  assert.deepEqual(seen[2], { name: 'playerWindow', body: { equalizerVisible: true } });
  assert.equal(bridge.pendingCount(), 0);
});

test('bridge answers out of order by id and ignores strangers', async () => {
  const win = fakeWindow();
  const releases = [];
  installRelay(win, { slow: (body) => new Promise((resolve) => releases.push(() => resolve(body))) });
  const bridge = createBridge(win);
  const first = bridge.post('slow', 'one');
  const second = bridge.post('slow', 'two');
  await new Promise(setImmediate);
  win.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: JSON.stringify({ id: 'unknown', value: 1 }) }));
  win.dispatchEvent(new CustomEvent(REPLY_EVENT, { detail: 'not json' }));
  releases[1]();
  assert.equal(await second, 'two');
  releases[0]();
  assert.equal(await first, 'one');
});

test('bridge fails softly without a relay', async () => {
  const bridge = createBridge(fakeWindow());
  await assert.rejects(bridge.post('musicLibrary', { action: 'load' }), { message: UNAVAILABLE });
  assert.equal(bridge.available, false);
  assert.equal(bridge.pendingCount(), 0);
});
