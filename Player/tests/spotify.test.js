'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const S = require('../spotify-remote.js');

// The bridge as the page sees it: post(name, body) resolves with the reply.
function fakeBridge(answers) {
  const sent = [];
  return {
    sent,
    post(name, body) {
      sent.push({ name, body });
      const answer = answers[body.action];
      if (answer instanceof Error) return Promise.reject(answer);
      return Promise.resolve(typeof answer === 'function' ? answer(body) : answer);
    },
  };
}

function memoryStorage() {
  const values = new Map();
  return { getItem: (k) => (values.has(k) ? values.get(k) : null), setItem: (k, v) => values.set(k, String(v)) };
}

const signedOut = {
  value: {
    clientId: '', usesBundledClient: false, connected: false, persistent: false, restoreUnavailable: false,
    canStream: false, canReadLibrary: false, canReadDiscovery: false, canEditPlaylists: false, canLike: false,
    automaticSpectrum: false,
  },
};

test('replies are values or failures, and nothing else is taken for either', () => {
  assert.deepEqual(S.readReply({ value: null }), { ok: true, value: null });
  assert.deepEqual(S.readReply({ value: { removed: true } }), { ok: true, value: { removed: true } });
  const failure = S.readReply({ error: 'Spotify is limiting requests. Try again shortly.', reconnect: false, retryAfter: 120 });
  assert.equal(failure.ok, false);
  assert.equal(failure.error.message, 'Spotify is limiting requests. Try again shortly.');
  assert.equal(failure.error.retryAfter, 120);
  const temporary = S.readReply({ error: 'Couldn’t reach Spotify. Try again in a moment.', temporary: true });
  assert.equal(temporary.error.temporary, true);
  assert.equal(temporary.error.reconnect, false);
  for (const odd of [null, 'text', [], { other: 1 }, { error: 5 }]) assert.equal(S.readReply(odd).ok, false, JSON.stringify(odd));
});

test('every field travels as text, and connect says which way back and what access', () => {
  assert.deepEqual(S.message('setAutomaticSpectrum', { enabled: true }), { action: 'setAutomaticSpectrum', enabled: 'true' });
  assert.deepEqual(S.message('seek', { position: 5000, device: undefined }), { action: 'seek', position: '5000' });
  assert.deepEqual(S.connectMessage({ clientId: '  abc  ', browserFallback: true, editAccess: false, discoveryAccess: true }),
    { action: 'connect', clientId: 'abc', redirect: 'loopback', editAccess: 'false', discoveryAccess: 'true' });
  assert.equal(S.connectMessage({}).redirect, 'custom');
});

test('the account row follows the sign-in', () => {
  const base = S.parseConfiguration(signedOut.value);
  assert.equal(S.accountView(base, false).status, 'Not connected');
  assert.match(S.accountView(base, false).detail, /First-time setup/);
  assert.doesNotMatch(S.accountView({ ...base, usesBundledClient: true }, false).detail, /Client ID/);
  const connecting = S.accountView(base, true);
  assert.equal(connecting.cancel, true);
  assert.equal(connecting.connect, null);
  const connected = S.accountView({ ...base, connected: true, persistent: true }, false);
  assert.deepEqual([connected.status, connected.connect, connected.disconnect], ['Connected', 'Reconnect', true]);
  assert.equal(S.accountView({ ...base, connected: true }, false).status, 'Connected for this session');
  assert.equal(S.accountView({ ...base, restoreUnavailable: true }, false).state, 'locked');
  assert.deepEqual(S.permissionRows({ ...base, canStream: true, canLike: true }).filter((r) => r.granted).map((r) => r.key),
    ['canStream', 'canLike']);
});

test('a wait is said in the unit a person would use', () => {
  assert.equal(S.waitText(0), '');
  assert.equal(S.waitText(11), 'Spotify takes requests again in 11 s.');
  assert.equal(S.waitText(120), 'Spotify takes requests again in 2 min.');
  assert.equal(S.waitText(86400), 'Spotify takes requests again in 24 h.');
  assert.equal(S.failureText(new S.SpotifyError('Spotify is limiting requests. Try again shortly.', { retryAfter: 30 })),
    'Spotify is limiting requests. Try again shortly. Spotify takes requests again in 30 s.');
});

test('connecting shows Cancel meanwhile, then the new state; a failure stays by the account row', async () => {
  let finish;
  const config = JSON.parse(JSON.stringify(signedOut));
  const bridge = fakeBridge({
    configuration: () => config,
    connect: () => new Promise((resolve) => { finish = resolve; }),
    cancelConnect: { value: true },
  });
  const renders = [];
  const settings = new S.SpotifySettings({ remote: new S.SpotifyRemote(bridge), storage: memoryStorage(), changed: () => renders.push(settings.connecting) });
  await settings.refresh();
  assert.equal(settings.setupOpen, true, 'no client yet: the setup opens');
  settings.setSetup({ clientId: '0123456789abcdef', browserFallback: true, editAccess: true });
  const connecting = settings.connect();
  assert.equal(settings.connecting, true);
  assert.deepEqual(bridge.sent.at(-1).body,
    { action: 'connect', clientId: '0123456789abcdef', redirect: 'loopback', editAccess: 'true', discoveryAccess: 'false' });
  config.value = { ...config.value, connected: true, persistent: true, canEditPlaylists: true };
  finish({ value: { persistent: true } });
  await connecting;
  assert.equal(settings.connecting, false);
  assert.equal(settings.config.connected, true);
  assert.equal(settings.errors.account, '');
  assert.equal(settings.setup.editAccess, false, 'asked once; the grant shows from now on');
  assert.equal(settings.setupOpen, false, 'a working setup folds away');
  assert.ok(renders.includes(true));

  const declined = new S.SpotifySettings({
    remote: new S.SpotifyRemote(fakeBridge({
      configuration: signedOut,
      connect: { error: 'Spotify didn’t return to Quillmere. Try Browser fallback in First-time setup.', reconnect: false },
    })),
    storage: memoryStorage(),
  });
  await declined.connect();
  assert.equal(declined.errors.account, 'Spotify didn’t return to Quillmere. Try Browser fallback in First-time setup.');
  assert.equal(declined.setupOpen, true, 'the sentence points at the setup, which opens');
});

test('the browser fallback choice is kept by the page', () => {
  const storage = memoryStorage();
  const first = new S.SpotifySettings({ remote: new S.SpotifyRemote(fakeBridge({})), storage });
  first.setSetup({ browserFallback: true });
  assert.equal(new S.SpotifySettings({ remote: new S.SpotifyRemote(fakeBridge({})), storage }).setup.browserFallback, true);
});

test('the visualizer switch shows what was stored, and its failure next to it', async () => {
  const answers = { setAutomaticSpectrum: (body) => ({ value: body.enabled === 'true' }) };
  const settings = new S.SpotifySettings({ remote: new S.SpotifyRemote(fakeBridge(answers)), storage: memoryStorage() });
  await settings.setAutomaticSpectrum(true);
  assert.equal(settings.config.automaticSpectrum, true);
  answers.setAutomaticSpectrum = new Error('Invalid Spotify request.');
  await settings.setAutomaticSpectrum(false);
  assert.equal(settings.config.automaticSpectrum, true, 'back to what is stored');
  assert.equal(settings.errors.spectrum, 'Invalid Spotify request.');
  assert.equal(settings.errors.account, '');
});

test('disconnecting reports a failure where it was asked and reloads the state', async () => {
  const bridge = fakeBridge({ configuration: signedOut, disconnect: { value: { removed: false } } });
  const settings = new S.SpotifySettings({ remote: new S.SpotifyRemote(bridge), storage: memoryStorage() });
  await settings.disconnect();
  assert.deepEqual(bridge.sent.map((m) => m.body.action), ['disconnect', 'configuration']);
  assert.equal(settings.errors.account, '');
  bridge.post = () => Promise.reject(new Error('Not available outside the app.'));
  await settings.disconnect();
  assert.equal(settings.errors.account, 'Not available outside the app.');
});
