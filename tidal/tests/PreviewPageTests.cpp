// The hidden preview page in a real WebKitGTK view under Xvfb, with stand-ins
// of TIDAL's player modules served over HTTPS on loopback (the test's own
// certificate, trusted for that host in the page's private session only).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/runtime/Base64.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/ui/Window.hpp"
#include "support/FakeTidalService.hpp"
#include "support/MainLoopSpin.hpp"
#include "support/MemorySecretStore.hpp"
#include "support/WebTestHarness.hpp"
#include "tidal/PreviewPage.hpp"
#include "tidal/TidalRemote.hpp"

namespace quillmere::tidal {
namespace {

using Json = nlohmann::json;
using testing::FakeTidalService;

constexpr const char* origin = "http://127.0.0.1:41973/";
constexpr const char* developerId = "DevApp_0123";

std::string integrityOf(const std::string& bytes) {
  unsigned char digest[48];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha384(), nullptr);
  return "sha384-" + platform::base64Encode(platform::ByteView(digest, size));
}

// Three seconds of a 440 Hz tone, 16-bit mono WAV.
std::string toneWav() {
  const std::uint32_t rate = 22050, frames = rate * 3;
  std::string wav = "RIFF";
  auto put32 = [&](std::uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
  auto put16 = [&](std::uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
  put32(36 + frames * 2);
  wav += "WAVEfmt ";
  put32(16);
  put16(1);
  put16(1);
  put32(rate);
  put32(rate * 2);
  put16(2);
  put16(16);
  wav += "data";
  put32(frames * 2);
  for (std::uint32_t i = 0; i < frames; ++i) put16(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(i * 2 * M_PI * 440 / rate))));
  return wav;
}

// The player module's stand-in: the calls the page makes, on a real audio
// element. The track id chooses how the play calls behave.
constexpr const char* fakePlayer = R"JS(import { makeMedia, report } from './fake-chunk.js';
let media = null, context = null, credentials = null, behaviour = '';
export function bootstrap(options) { report('bootstrap', options); }
export function setCredentialsProvider(provider) { credentials = provider; }
export function setEventSender(sender) { report('sender', typeof sender.init); }
export function setApiUrl(url) { report('api', url); }
export async function load(product) {
  const given = await credentials.getCredentials();
  report('credentials', given);
  behaviour = product.productId;
  if (behaviour === '1008') throw new Error('no stream');
  media = makeMedia(behaviour);
  context = { actualAssetPresentation: behaviour === '1002' ? 'FULL' : 'PREVIEW', actualDuration: 3, assetPosition: 0 };
}
export async function play() { return media.play(); }
export function pause() { media.pause(); }
export async function seek(time) { media.currentTime = time; }
export function setVolumeLevel(level) { if (media) media.volume = level; report('volume', level); }
export function getMediaElement() { return media; }
export function getPlaybackContext() { return context; }
export function getAssetPosition() { return media ? media.currentTime : 0; }
export function getPlaybackState() { return media && !media.paused ? 'PLAYING' : 'NOT_PLAYING'; }
)JS";

constexpr const char* fakeChunk = R"JS(export const report = (what, value) => { (window.fakeReports = window.fakeReports || []).push([what, value]); };
const refusal = (name) => () => Promise.reject(new DOMException('refused', name));
export function makeMedia(behaviour) {
  if (behaviour === '1006') {
    // Plays without ever moving.
    return { paused: false, ended: false, error: null, currentTime: 0, duration: 3, volume: 1,
             play: () => Promise.resolve(), pause() { this.paused = true; }, addEventListener() {} };
  }
  const media = document.createElement('audio');
  media.src = new URL('/media/tone.wav', import.meta.url).href;
  document.body.append(media);
  if (behaviour === '1003') media.play = refusal('NotAllowedError');
  if (behaviour === '1004') media.play = refusal('NotSupportedError');
  if (behaviour === '1005') media.play = refusal('AbortError');
  return media;
}
)JS";

constexpr const char* fakeEvents = R"JS(import { remember } from './events-chunk.js';
export async function init(config) { remember(config); }
)JS";
constexpr const char* fakeEventsChunk = R"JS(export const remember = (config) => { window.fakeEvents = config; };
)JS";

// What a module whose bytes differ from its pinned hash would do if it ran.
constexpr const char* tampered = R"JS(fetch(new URL('/ran', import.meta.url)); window.tamperedRan = true;
export const report = () => {}; export function makeMedia() {} export function init() {}
)JS";

struct ServedPackage {
  std::string name, version;
  std::vector<std::pair<std::string, std::string>> files;  // path, bytes
};

class PreviewPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { quillmere::testing::initGtkOnce(); }

  void SetUp() override {
    platform::Window::Options options;
    options.title = "preview test";
    options.contentSize = {320, 240};
    window = platform::Window::create(nullptr, options);
    window->setContent(platform::WebView::create());
    window->present();
    mirror.reply("GET", "/media/tone.wav", FakeTidalService::Response::of(200, toneWav(), "audio/wav"));
    tokens.reply("POST", "/v1/oauth2/token",
                 FakeTidalService::Response::of(200, R"({"access_token":"app-token","expires_in":3600})",
                                                "application/json"));
  }
  void TearDown() override {
    remote.reset();
    window->close();
    quillmere::testing::spinFor(std::chrono::milliseconds(50));
  }

  // Serves `packages` on the mirror; `pinned` are the hashes the page gets.
  std::vector<VendorPackage> serve(const std::vector<ServedPackage>& packages) {
    std::vector<VendorPackage> pinned;
    for (const auto& package : packages) {
      VendorPackage pin{package.name, package.version, "dist/index.js", {}};
      for (const auto& [path, bytes] : package.files) {
        mirror.reply("GET", "/npm/" + package.name + "@" + package.version + "/" + path,
                     FakeTidalService::Response::of(200, bytes, "text/javascript"));
        pin.files.push_back({path, integrityOf(bytes)});
      }
      pinned.push_back(pin);
    }
    return pinned;
  }
  std::vector<VendorPackage> fakeModules() {
    return serve({{"@tidal-music/player", "0.11.3", {{"dist/index.js", fakePlayer}, {"dist/fake-chunk.js", fakeChunk}}},
                  {"@tidal-music/event-producer", "2.4.1",
                   {{"dist/index.js", fakeEvents}, {"dist/events-chunk.js", fakeEventsChunk}}}});
  }

  void makeRemote(const std::vector<VendorPackage>& packages) {
    TidalEnvironment environment;
    environment.main = platform::MainExecutor();
    environment.bridgeHttp = std::make_shared<platform::HttpClient>(runtime.makeStrand());
    environment.accountHttp = std::make_shared<platform::HttpClient>(runtime.makeStrand());
    char pattern[] = "/tmp/qtidal-page-XXXXXX";
    folder = mkdtemp(pattern);
    environment.defaults = std::make_shared<platform::UserDefaults>(folder);
    environment.secrets = std::make_shared<testing::MemorySecretStore>();
    environment.clock = std::make_shared<platform::SystemBootClock>();
    environment.hosts.token = platform::Url::make(tokens.base());
    environment.hosts.api = platform::Url::make(tokens.base());
    environment.countryCode = [] { return std::string("GB"); };
    environment.openBrowser = [](const std::string&) { return false; };
    PreviewPageSetup page;
    page.packages = packages;
    page.packageMirror = platform::Url::make(mirror.base() + "npm/");
    page.events = platform::Url::make(mirror.base());
    page.playbackApi = platform::Url::make(mirror.base() + "v1");
    page.appVersion = "9.8.7";
    TidalRemote::PreviewSetup preview;
    preview.pageHtml = previewPageHtml(page);
    preview.trustedCertificates = {{"127.0.0.1", mirror.certificatePem()}};
    remote = TidalRemote::create(origin, environment, preview);
    remote->setWindow(window);
  }

  struct Answer {
    std::optional<Json> value;
    std::string error;
  };
  std::shared_ptr<std::optional<Answer>> send(const Json& body) {
    auto answer = std::make_shared<std::optional<Answer>>();
    remote->receive(body, platform::BridgeReply([answer](std::optional<Json> value, std::string error) {
      *answer = Answer{std::move(value), std::move(error)};
    }));
    return answer;
  }
  Answer ask(const Json& body, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto answer = send(body);
    quillmere::testing::spinUntil([&] { return answer->has_value(); }, limit);
    EXPECT_TRUE(answer->has_value()) << "no reply to " << body.dump();
    return answer->value_or(Answer{});
  }
  void connectDeveloperApp() {
    const Answer connected = ask({{"action", "connect"}, {"clientId", developerId}, {"secret", "secret"}});
    ASSERT_TRUE(connected.value) << connected.error;
  }
  // A value of the hidden page's own world.
  Json inPage(const std::string& body) {
    auto view = remote->preview().view();
    if (!view) return nullptr;
    auto result = quillmere::testing::runOnMain<Json>([view, body]() { return view->callFunction(body, {}); });
    return result.value.value_or(Json(result.error));
  }
  std::size_t requestsFor(const std::string& path) { return mirror.requests("GET", path).size(); }

  platform::Runtime runtime{1, 1};
  FakeTidalService mirror{true};
  FakeTidalService tokens;
  std::filesystem::path folder;
  std::shared_ptr<platform::Window> window;
  std::shared_ptr<TidalRemote> remote;
};

TEST_F(PreviewPage, PostsReadyAnswersTokensAndPlaysAPreviewWithMovingPosition) {
  makeRemote(fakeModules());
  connectDeveloperApp();
  const Answer started = ask({{"action", "start"}, {"id", "1001"}, {"volume", 0.5}});
  ASSERT_TRUE(started.value) << started.error;
  EXPECT_EQ((*started.value)["state"], "PLAYING");
  EXPECT_GT((*started.value)["position"].get<double>(), 0.05);
  EXPECT_EQ((*started.value)["ended"], false);
  ASSERT_TRUE(remote->preview().view());
  EXPECT_TRUE(window->contains(*remote->preview().view())) << "the hidden view lives in the player window";

  const Json reports = inPage("return window.fakeReports;");
  ASSERT_TRUE(reports.is_array()) << reports.dump();
  EXPECT_NE(reports.dump().find(R"(["credentials",{"clientId":"DevApp_0123","token":"app-token"}])"), std::string::npos)
      << reports.dump();
  EXPECT_NE(reports.dump().find(R"(["volume",0.5])"), std::string::npos);
  EXPECT_NE(reports.dump().find(R"("players":[{"itemTypes":["track"],"player":"browser"},{"itemTypes":["track"],"player":"shaka"}])"),
            std::string::npos)
      << reports.dump();
  const Json events = inPage("const { credentialsProvider, ...rest } = window.fakeEvents; return rest;");
  ASSERT_TRUE(events.is_object()) << events.dump();
  EXPECT_EQ(events["appInfo"], Json({{"appName", "Quillmere"}, {"appVersion", "9.8.7"}}));
  EXPECT_EQ(events["platform"]["osName"], "Linux");
  EXPECT_EQ(events["tlConsumerUri"], mirror.base() + "api/event-batch");
  EXPECT_EQ(events["blockedConsentCategories"], Json({{"NECESSARY", false}, {"PERFORMANCE", true}, {"TARGETING", true}}));

  const double first = (*ask({{"action", "playback"}}).value)["position"].get<double>();
  quillmere::testing::spinFor(std::chrono::milliseconds(400));
  const double later = (*ask({{"action", "playback"}}).value)["position"].get<double>();
  EXPECT_GT(later, first) << "the position moves while it plays";
  const Answer paused = ask({{"action", "pause"}});
  EXPECT_EQ((*paused.value)["state"], "NOT_PLAYING");
  const Answer sought = ask({{"action", "seek"}, {"value", 2.9}});
  EXPECT_NEAR((*sought.value)["position"].get<double>(), 2.9, 0.1);
  EXPECT_EQ(ask({{"action", "volume"}, {"value", 1.0}}).value, Json(true));
  EXPECT_EQ(ask({{"action", "volume"}, {"value", 1.01}}).error, "TIDAL preview playback is unavailable.");

  // Played to the end, the position holds the duration.
  ask({{"action", "play"}});
  quillmere::testing::spinUntil([&] { return (*ask({{"action", "playback"}}).value)["ended"] == true; },
                                std::chrono::seconds(10));
  const Answer ended = ask({{"action", "playback"}});
  EXPECT_EQ((*ended.value)["ended"], true);
  EXPECT_DOUBLE_EQ((*ended.value)["position"].get<double>(), 3);
  // A seek leaves the end: the record follows the element again.
  const Answer back = ask({{"action", "seek"}, {"value", 1.0}});
  EXPECT_EQ((*back.value)["ended"], false);
  EXPECT_NEAR((*back.value)["position"].get<double>(), 1.0, 0.1);

  EXPECT_EQ(ask({{"action", "stop"}}).value, Json(true));
  EXPECT_FALSE(remote->preview().view());
  EXPECT_EQ(ask({{"action", "pause"}}).error, "TIDAL preview playback is unavailable.");
}

TEST_F(PreviewPage, EachFailureKindOfThePageHasItsSentence) {
  makeRemote(fakeModules());
  connectDeveloperApp();
  struct Case {
    std::string id;
    std::string sentence;
  };
  const Case cases[] = {
      {"1002", "TIDAL didn\u2019t provide a playable preview for this song."},
      {"1003", "This computer blocked playback in Quillmere."},
      {"1004", "This computer couldn\u2019t play this TIDAL preview format."},
      {"1005", "This computer interrupted the TIDAL preview before it started."},
      {"1006", "TIDAL loaded the preview, but this computer\u2019s audio stayed at zero."},
      {"1008", "TIDAL didn\u2019t provide a playable preview for this song."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ask({{"action", "start"}, {"id", c.id}, {"volume", 1}}).error, c.sentence) << c.id;
    EXPECT_FALSE(remote->preview().view()) << "a failed start leaves no page: " << c.id;
  }
}

TEST_F(PreviewPage, AModuleWhoseBytesDifferFromItsHashNeverRuns) {
  auto pinned = fakeModules();
  // The chunk the entry imports is served changed; its pinned hash is not.
  mirror.reply("GET", "/npm/@tidal-music/player@0.11.3/dist/fake-chunk.js",
               FakeTidalService::Response::of(200, tampered, "text/javascript"));
  makeRemote(pinned);
  connectDeveloperApp();
  EXPECT_EQ(ask({{"action", "start"}, {"id", "1001"}, {"volume", 1}}).error,
            "TIDAL didn\u2019t provide a playable preview for this song.");
  EXPECT_GE(requestsFor("/npm/@tidal-music/player@0.11.3/dist/fake-chunk.js"), 1u) << "it was fetched";
  EXPECT_EQ(requestsFor("/ran"), 0u) << "nothing of it ran";
  EXPECT_FALSE(remote->preview().view());
}

TEST_F(PreviewPage, ThePinnedHashesRefuseAnyOtherBytesAtThePinnedAddresses) {
  // The program's own manifest, with a mirror that serves something else.
  for (const auto& package : pinnedVendorPackages()) {
    for (const auto& file : package.files) {
      mirror.reply("GET", "/npm/" + package.name + "@" + package.version + "/" + file.path,
                   FakeTidalService::Response::of(200, tampered, "text/javascript"));
    }
  }
  makeRemote(pinnedVendorPackages());
  connectDeveloperApp();
  EXPECT_EQ(ask({{"action", "start"}, {"id", "1001"}, {"volume", 1}}).error,
            "TIDAL didn\u2019t provide a playable preview for this song.");
  EXPECT_GE(requestsFor("/npm/@tidal-music/player@0.11.3/dist/index.js"), 1u);
  EXPECT_EQ(requestsFor("/ran"), 0u);
}

TEST_F(PreviewPage, ThePageGoesNowhereElseAndAStopWhileLoadingEndsTheStart) {
  auto pinned = fakeModules();
  makeRemote(pinned);
  connectDeveloperApp();
  const Answer started = ask({{"action", "start"}, {"id", "1001"}, {"volume", 0.2}});
  ASSERT_TRUE(started.value) << started.error;
  auto view = remote->preview().view();
  inPage("const frame = document.createElement('iframe'); frame.src = '" + mirror.base() +
         "frame'; document.body.append(frame); window.location.href = '" + mirror.base() + "elsewhere'; return true;");
  quillmere::testing::spinFor(std::chrono::milliseconds(800));
  EXPECT_EQ(view->uri(), std::string(previewPageUrl));
  EXPECT_EQ(requestsFor("/frame"), 0u);
  EXPECT_EQ(requestsFor("/elsewhere"), 0u);
  EXPECT_EQ(inPage("return typeof window.tidalPlayer.start;"), "function") << "the page is still the preview page";

  // A page that is never ready: the stop ends its start at once.
  auto never = FakeTidalService::Response::of(200, fakeEvents, "text/javascript");
  never.gate = std::make_shared<std::atomic<bool>>(false);
  mirror.reply("GET", "/npm/@tidal-music/event-producer@2.4.1/dist/index.js", never);
  auto pending = send({{"action", "start"}, {"id", "1001"}, {"volume", 0.2}});
  quillmere::testing::spinUntil([&] { return remote->preview().view() != nullptr && remote->preview().view() != view; });
  quillmere::testing::spinFor(std::chrono::milliseconds(200));
  EXPECT_EQ(ask({{"action", "stop"}}).value, Json(true));
  quillmere::testing::spinUntil([&] { return pending->has_value(); }, std::chrono::seconds(5));
  ASSERT_TRUE(pending->has_value());
  EXPECT_EQ((*pending)->error, "TIDAL didn\u2019t provide a playable preview for this song.");
  EXPECT_FALSE(remote->preview().view());
}

TEST_F(PreviewPage, ThePinnedModulesAreTheFilesNpmInstalled) {
  // They ask TIDAL's real hosts for the time as soon as they load: only where
  // this machine's network is a private loopback.
  if (!std::getenv("QUILLMERE_TEST_NETNS")) GTEST_SKIP() << "needs the private network namespace";
  for (const auto& package : pinnedVendorPackages()) {
    for (const auto& file : package.files) {
      std::ifstream input(std::string(QUILLMERE_TIDAL_NPM_DIR) + "/node_modules/" + package.name + "/" + file.path);
      std::stringstream bytes;
      bytes << input.rdbuf();
      ASSERT_FALSE(bytes.str().empty()) << file.path;
      mirror.reply("GET", "/npm/" + package.name + "@" + package.version + "/" + file.path,
                   FakeTidalService::Response::of(200, bytes.str(), "text/javascript"));
    }
  }
  makeRemote(pinnedVendorPackages());
  auto result = quillmere::testing::runOnMain<bool>(
      [this]() -> asio::awaitable<bool> {
        auto starting = remote->preview().start(false);
        co_await std::move(starting);
        co_return true;
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(result.value.value_or(false)) << result.error << " (the real modules loaded and said ready)";
  EXPECT_EQ(inPage("return typeof window.tidalPlayer.start;"), "function");
  remote->stopPlayer();
}

}  // namespace
}  // namespace quillmere::tidal
