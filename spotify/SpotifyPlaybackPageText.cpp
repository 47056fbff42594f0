#include "spotify/SpotifyPlaybackPageText.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace quillmere::spotify {

namespace {

constexpr std::string_view head = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Quillmere</title>
</head>
<body>
<script>
(() => {
  'use strict';
)HTML";

// The page world never sees the native handler: requests and replies are DOM
// events that the relay, in the top frame of this page alone, forwards.
constexpr std::string_view body = R"HTML(
  const pending = new Map();
  let sequence = 0;
  window.addEventListener('quillmere-bridge-reply', (event) => {
    let reply;
    try { reply = JSON.parse(event.detail); } catch (_) { return; }
    const waiting = reply && pending.get(reply.id);
    if (!waiting) return;
    pending.delete(reply.id);
    if (typeof reply.error === 'string') waiting.reject(new Error(reply.error));
    else waiting.resolve(reply.value);
  });
  const post = (message) => new Promise((resolve, reject) => {
    sequence += 1;
    const id = 'playback-' + sequence;
    pending.set(id, { resolve, reject });
    const request = new CustomEvent('quillmere-bridge-request', {
      detail: JSON.stringify({ id, name: 'quillmerePlayback', body: message }),
      cancelable: true,
    });
    if (window.dispatchEvent(request)) {
      pending.delete(id);
      reject(new Error('Not available outside the app.'));
    }
  });
  const emit = (event, device) => post({ event, device: typeof device === 'string' ? device : '' }).catch(() => {});

  let player = null;
  window.onSpotifyWebPlaybackSDKReady = () => {
    player = new window.Spotify.Player({
      name: 'Quillmere',
      getOAuthToken: (give) => {
        post({ event: 'token' }).then(give, () => emit('authentication_error'));
      },
    });
    player.addListener('ready', (state) => emit('ready', state && state.device_id));
    player.addListener('not_ready', (state) => emit('not_ready', state && state.device_id));
    for (const name of ['initialization_error', 'authentication_error', 'account_error', 'playback_error',
      'autoplay_failed']) {
      player.addListener(name, () => emit(name));
    }
    Promise.resolve()
      .then(() => player.connect())
      .then((connected) => { if (connected === false) emit('connection_failed'); }, () => emit('connection_failed'));
  };
  const needPlayer = () => {
    if (!player) throw new Error('The Spotify player is not ready.');
    return player;
  };
  window.quillmereDisconnect = () => { if (player) player.disconnect(); };
  window.quillmereGetVolume = async () => needPlayer().getVolume();
  window.quillmereSetVolume = async (volume) => needPlayer().setVolume(volume);

  const script = document.createElement('script');
  script.src = scriptURL;
  script.async = true;
  script.onerror = () => emit('initialization_error');
  document.head.append(script);
})();
</script>
</body>
</html>
)HTML";

// A JSON string literal that cannot end the script element it stands in.
std::string scriptLiteral(const std::string& text) {
  std::string literal;
  for (char c : nlohmann::json(text).dump()) {
    if (c == '<') literal += "\\u003c";
    else literal += c;
  }
  return literal;
}

}  // namespace

std::string spotifyPlaybackPageText(const platform::Url& script) {
  std::string page(head);
  page += "  const scriptURL = " + scriptLiteral(script.text()) + ";";
  page += body;
  return page;
}

}  // namespace quillmere::spotify
