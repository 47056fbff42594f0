#include "tidal/PreviewPage.hpp"

#include <nlohmann/json.hpp>

#include "platform/web/BridgeRelay.hpp"
#include "tidal/TidalHosts.hpp"

namespace quillmere::tidal {

namespace {

// A JSON literal that is safe inside a script element.
std::string literal(const nlohmann::json& value) {
  const std::string text = value.dump();
  std::string safe;
  for (char c : text) {
    if (c == '<') {
      safe += "\\u003c";
    } else {
      safe += c;
    }
  }
  return safe;
}

// The page's script after its constants. It follows the player module's own
// calls; the bridge is reached through the relay's request and reply events.
constexpr std::string_view pageScript = R"JS(
const bridge = (body) => new Promise((resolve, reject) => {
  const id = `${Date.now()}-${Math.random()}`;
  const onReply = (event) => {
    let reply;
    try { reply = JSON.parse(event.detail); } catch (_) { return; }
    if (!reply || reply.id !== id) return;
    window.removeEventListener(setup.replyEvent, onReply);
    if ('error' in reply) reject(new Error(reply.error)); else resolve(reply.value);
  };
  window.addEventListener(setup.replyEvent, onReply);
  const request = new CustomEvent(setup.requestEvent, { detail: JSON.stringify({ id, name: 'tidalPlayback', body }), cancelable: true });
  if (window.dispatchEvent(request)) {
    window.removeEventListener(setup.replyEvent, onReply);
    reject(new Error('The preview bridge is not there.'));
  }
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
let player = null;
// `finished` ends when the preview reached its end and no seek has left the end since.
let finished = false;
let lastDuration = 0;

function state() {
  const media = player.getMediaElement();
  const context = player.getPlaybackContext();
  const duration = context && typeof context.actualDuration === 'number' ? context.actualDuration : (media ? media.duration : NaN);
  if (Number.isFinite(duration)) lastDuration = duration;
  // Right after a seek from the end the element may still say "ended".
  if (media && media.ended && !media.seeking) finished = true;
  const position = finished ? lastDuration : ((media && media.currentTime) || player.getAssetPosition() || 0);
  return { position, duration: lastDuration, state: player.getPlaybackState(), ended: finished };
}

async function boundedPlay(play) {
  let timer = 0;
  try {
    await Promise.race([
      Promise.resolve().then(play),
      new Promise((_, reject) => { timer = setTimeout(() => reject(new Error('TIDAL preview did not start')), 3500); }),
    ]);
    return '';
  } catch (error) {
    const name = error && error.name;
    if (name === 'NotAllowedError') return 'blocked';
    if (name === 'NotSupportedError') return 'format';
    if (name === 'AbortError') return 'interrupted';
    return 'silent';
  } finally {
    clearTimeout(timer);
  }
}

async function waitForAudio(from) {
  for (let look = 0; look < 12; look += 1) {
    await sleep(125);
    const record = state();
    if (record.position > from + 0.05 || record.ended) return record.ended ? record : { ...record, state: 'PLAYING' };
    const media = player.getMediaElement();
    if (media && (media.paused || media.error)) return null;
  }
  return null;
}

async function confirmPlayback() {
  const from = state().position;
  const first = await boundedPlay(() => player.play());
  const seen = await waitForAudio(from);
  if (seen) return seen;
  const media = player.getMediaElement();
  const context = player.getPlaybackContext();
  if (media && media.paused && !media.error && context && context.actualAssetPresentation === 'PREVIEW') {
    const second = await boundedPlay(() => media.play());
    const again = await waitForAudio(from);
    return again || { failure: second || first || 'silent' };
  }
  return { failure: media && media.error && media.error.code === 4 ? 'format' : (first || 'silent') };
}

async function seekTo(seconds) {
  await player.seek(seconds);
  finished = false;
}

try {
  const [tidalPlayer, eventProducer] = await Promise.all([import(setup.player), import(setup.eventProducer)]);
  player = tidalPlayer;
  const credentialsProvider = {
    bus: () => () => {},
    getCredentials: () => bridge({ action: 'token' }),
  };
  const engine = /AppleWebKit\/([^ ]+)/.exec(navigator.userAgent);
  await eventProducer.init({
    appInfo: { appName: 'Quillmere', appVersion: setup.appVersion },
    blockedConsentCategories: { NECESSARY: false, PERFORMANCE: true, TARGETING: true },
    credentialsProvider,
    platform: { osName: 'Linux', browserName: 'WebKit', browserVersion: engine ? engine[1] : '' },
    tlConsumerUri: setup.consumer,
    tlPublicConsumerUri: setup.publicConsumer,
  });
  tidalPlayer.setApiUrl(setup.playbackApi);
  tidalPlayer.bootstrap({
    outputDevices: false,
    players: [{ itemTypes: ['track'], player: 'browser' }, { itemTypes: ['track'], player: 'shaka' }],
  });
  tidalPlayer.setCredentialsProvider(credentialsProvider);
  tidalPlayer.setEventSender(eventProducer);

  window.tidalPlayer = Object.freeze({
    async start(id, volume) {
      let timer = 0;
      try {
        await Promise.race([
          tidalPlayer.load({ productType: 'track', productId: id, sourceType: 'TRACK', sourceId: id }),
          new Promise((_, reject) => { timer = setTimeout(() => reject(new Error('TIDAL preview timed out')), 15000); }),
        ]);
      } finally {
        clearTimeout(timer);
      }
      const context = tidalPlayer.getPlaybackContext();
      if (!context || context.actualAssetPresentation !== 'PREVIEW') return { failure: 'unavailable' };
      const media = tidalPlayer.getMediaElement();
      if (media) media.addEventListener('ended', () => { finished = true; });
      tidalPlayer.setVolumeLevel(volume);
      return confirmPlayback();
    },
    async play() {
      const media = tidalPlayer.getMediaElement();
      if (media && media.ended) await seekTo(0);
      return confirmPlayback();
    },
    async pause() {
      tidalPlayer.pause();
      return state();
    },
    async seek(value) {
      await seekTo(value);
      return state();
    },
    async volume(value) {
      tidalPlayer.setVolumeLevel(value);
      return true;
    },
    async playback() {
      return state();
    },
  });
  await bridge({ action: 'ready' });
} catch (_) {
  bridge({ action: 'failed' }).catch(() => {});
}
)JS";

}  // namespace

std::string moduleUrl(const PreviewPageSetup& setup, const VendorPackage& package, const VendorFile& file) {
  return below(setup.packageMirror, package.name + "@" + package.version + "/" + file.path).text();
}

std::string previewPageHtml(const PreviewPageSetup& setup) {
  nlohmann::json integrity = nlohmann::json::object();
  nlohmann::json constants = {
      {"consumer", below(setup.events, "api/event-batch").text()},
      {"publicConsumer", below(setup.events, "api/public/event-batch").text()},
      {"playbackApi", setup.playbackApi.text()},
      {"appVersion", setup.appVersion},
      {"requestEvent", std::string(platform::bridgeRequestEvent)},
      {"replyEvent", std::string(platform::bridgeReplyEvent)},
      {"player", ""},
      {"eventProducer", ""},
  };
  for (const auto& package : setup.packages) {
    const char* role = package.name == playerPackage          ? "player"
                       : package.name == eventProducerPackage ? "eventProducer"
                                                              : nullptr;
    if (!role) continue;
    for (const auto& file : package.files) {
      const std::string url = moduleUrl(setup, package, file);
      integrity[url] = file.integrity;
      if (file.path == package.entry) constants[role] = url;
    }
  }
  std::string html = "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>TIDAL preview</title>\n";
  html += "<script type=\"importmap\">" + literal({{"integrity", integrity}}) + "</script>\n";
  html += "<script type=\"module\">\nconst setup = Object.freeze(" + literal(constants) + ");\n";
  html += pageScript;
  html += "</script>\n</head>\n<body></body>\n</html>\n";
  return html;
}

}  // namespace quillmere::tidal
