#include "extras/YouTubeEmbedPage.hpp"

#include <string_view>

namespace quillmere::extras {

namespace {

constexpr std::string_view head = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="referrer" content="strict-origin-when-cross-origin">
<title>YouTube video player</title>
<style>
html, body { margin: 0; width: 100%; height: 100%; overflow: hidden; background: #000; }
iframe { display: block; width: 100%; height: 100%; border: 0; }
</style>
</head>
<body>
)HTML";

// The sender speaks the relay's event protocol: the page world never sees the
// native handlers, and the relay forwards only from this page's top frame.
constexpr std::string_view script = R"HTML(<script>
(() => {
  'use strict';
  let sequence = 0;
  const send = (message) => {
    sequence += 1;
    window.dispatchEvent(new CustomEvent('quillmere-bridge-request', {
      detail: JSON.stringify({ id: 'overlay-' + sequence, name: 'youtubeEmbedEvent', body: message }),
      cancelable: true,
    }));
  };
  const PLAYING = 1;
  const BUFFERING = 3;
  let player = null;
  let ready = false;
  let suspended = false;
  // What played when the program suspended the overlay; autoplay counts as playing.
  let resumePlaying = true;
  let resumeMuted = false;
  const busy = () => {
    const state = player.getPlayerState();
    return state === PLAYING || state === BUFFERING;
  };
  const hush = () => {
    player.mute();
    player.pauseVideo();
  };
  window.quillmereOverlay = Object.freeze({
    suspend() {
      if (suspended) return;
      suspended = true;
      if (!ready) return;
      resumePlaying = busy();
      resumeMuted = player.isMuted();
      hush();
    },
    resume() {
      if (!suspended) return;
      suspended = false;
      if (!ready) return;
      if (!resumeMuted) player.unMute();
      if (resumePlaying) player.playVideo();
    },
  });
  window.onYouTubeIframeAPIReady = () => {
    player = new YT.Player('youtube-video', {
      events: {
        onReady: () => {
          ready = true;
          if (suspended) {
            resumeMuted = player.isMuted();
            hush();
          } else if (player.getPlayerState() === PLAYING) {
            send({ state: PLAYING });
          }
        },
        onStateChange: (event) => {
          if (suspended && event.data === PLAYING) hush();
          send({ state: event.data });
        },
        onError: (event) => send({ error: event.data }),
      },
    });
  };
})();
</script>
)HTML";

constexpr std::string_view tail = "</body>\n</html>\n";

// The addresses are our own settings, checked URLs; escaped all the same, as
// anything put into an attribute must be.
std::string attribute(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string youTubeOverlayPage(const std::string& videoID, const std::string& referrerHost,
                               const platform::Url& embedService, const platform::Url& apiService) {
  platform::Url source = embedService;
  source.appendPathComponent("embed");
  source.appendPathComponent(videoID);
  source.setQueryItems({{"autoplay", "1"}, {"enablejsapi", "1"}, {"origin", "https://" + referrerHost}});
  platform::Url api = apiService;
  api.appendPathComponent("iframe_api");

  std::string page(head);
  page += R"(<iframe id="youtube-video" title="YouTube video player" allow="autoplay; encrypted-media; fullscreen" )";
  page += R"(allowfullscreen src=")" + attribute(source.text()) + "\"></iframe>\n";
  page += script;
  page += R"(<script src=")" + attribute(api.text()) + "\"></script>\n";
  page += tail;
  return page;
}

}  // namespace quillmere::extras
