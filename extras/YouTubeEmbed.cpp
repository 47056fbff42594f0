#include "extras/YouTubeEmbed.hpp"

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>

#include <cmath>

#include <regex>

#include "bridges/TextFields.hpp"
#include "extras/YouTubeEmbedPage.hpp"
#include "extras/YouTubeEmbedPolicy.hpp"
#include "platform/runtime/ApplicationIdentity.hpp"
#include "platform/runtime/Uuid.hpp"
#include "platform/text/Folding.hpp"
#include "platform/ui/ClippedOverlay.hpp"
#include "platform/ui/Window.hpp"
#include "platform/web/WebView.hpp"

namespace quillmere::extras {

namespace {

constexpr const char* eventScript =
    "window.dispatchEvent(new CustomEvent('quillmere-youtube-event', { detail: { token, ...event } }));";

bool isVideoID(const std::string& text) {
  static const std::regex pattern("^[A-Za-z0-9_-]{11}$");
  return std::regex_match(text, pattern);
}

}  // namespace

std::shared_ptr<YouTubeEmbed> YouTubeEmbed::create(Setup setup) {
  return std::shared_ptr<YouTubeEmbed>(new YouTubeEmbed(std::move(setup)));
}

YouTubeEmbed::YouTubeEmbed(Setup setup)
    : setup_(std::move(setup)),
      referrer_("https://" + platform::lowercased(platform::applicationIdentifier) + "/"),
      session_(platform::EphemeralNetworkSession::create()) {}

YouTubeEmbed::~YouTubeEmbed() = default;

void YouTubeEmbed::setWindow(std::weak_ptr<platform::Window> window) { window_ = std::move(window); }

std::shared_ptr<platform::WebView> YouTubeEmbed::pageView() const {
  auto window = window_.lock();
  return window && !window->closed() ? window->content() : nullptr;
}

std::shared_ptr<platform::WebView> YouTubeEmbed::player() const { return overlay_ ? overlay_->content() : nullptr; }

bool YouTubeEmbed::acceptsSender(const platform::WebView& sender) const {
  auto page = pageView();
  return page && page.get() == &sender;
}

void YouTubeEmbed::receive(const nlohmann::json& body) {
  auto sender = pageView();
  if (!sender || !body.is_object() || body.empty()) return;
  const auto* action = bridges::textField(body, "action");
  const auto* token = bridges::textField(body, "token");
  if (!action || !token || !platform::Uuid::parse(*token)) return;

  if (*action == "load") {
    const auto* id = bridges::textField(body, "id");
    if (!id || !isVideoID(*id)) return;
    clear();
    parent_ = sender;
    token_ = *token;
    videoID_ = *id;
    createPlayer(*id);
    updateLayout(body, *sender);
  } else if (*action == "layout") {
    if (token_ == *token) updateLayout(body, *sender);
  } else if (*action == "clear") {
    if (token_ == *token) clear();
  }
}

void YouTubeEmbed::createPlayer(const std::string& videoID) {
  auto parent = parent_.lock();
  auto window = window_.lock();
  if (!parent || !window || window->closed()) return;
  platform::WebView::Options options;
  options.sharedSession = session_;
  auto view = platform::WebView::create(options);
  view->setAllowedUrl(referrer_);
  view->setAccessibleLabel("YouTube video player");
  std::weak_ptr<YouTubeEmbed> weak = weak_from_this();
  std::weak_ptr<platform::WebView> weakView = view;
  view->addBridge("youtubeEmbedEvent", nullptr, [weak, weakView](const nlohmann::json& body) {
    auto self = weak.lock();
    auto sender = weakView.lock();
    if (self && sender) self->receiveEvent(*sender, body);
  });
  view->installRelay(false);
  view->setNavigationPolicy([weak](const platform::NavigationAction& action) {
    auto self = weak.lock();
    return self ? self->decide(action) : platform::NavigationVerdict{};
  });

  overlay_ = std::make_unique<platform::ClippedOverlay>(view);
  overlay_->setHidden(true);
  overlay_->attach(*window);
  const auto host = platform::Url::make(referrer_).host();
  view->loadHtml(youTubeOverlayPage(videoID, host, setup_.embedService, setup_.apiService), referrer_);
}

void YouTubeEmbed::updateLayout(const nlohmann::json& body, const platform::WebView& reference) {
  if (!overlay_) return;
  const auto placement = embedPlacement(body, reference.width(), reference.height(), reference.zoomLevel());
  if (placement) {
    auto pixels = [](const EmbedRect& rect) {
      return platform::Rect{static_cast<int>(std::lround(rect.x)), static_cast<int>(std::lround(rect.y)),
                            static_cast<int>(std::lround(rect.width)), static_cast<int>(std::lround(rect.height))};
    };
    overlay_->place(reference, pixels(placement->visible), pixels(placement->player));
  }
  setVisible(placement.has_value());
}

void YouTubeEmbed::setVisible(bool shown) {
  if (overlay_) overlay_->setHidden(!shown);
  if (suspended_ == !shown) return;
  suspended_ = !shown;
  auto view = player();
  if (!view) return;
  // WebKitGTK has no media suspension: the view is silenced, and the player
  // paused through its own script interface.
  view->setMuted(suspended_);
  view->evaluateFixedScript(suspended_ ? suspendOverlayScript : resumeOverlayScript);
}

void YouTubeEmbed::clear() {
  overlay_.reset();
  token_.reset();
  videoID_.reset();
  suspended_ = false;
}

void YouTubeEmbed::receiveEvent(const platform::WebView& sender, const nlohmann::json& body) {
  if (player().get() != &sender || !token_ || !body.is_object()) return;
  for (const auto& [key, value] : body.items()) {
    if (!value.is_number_integer()) return;
  }
  if (parent_.expired()) return;
  std::weak_ptr<YouTubeEmbed> weak = weak_from_this();
  asio::post(setup_.main, [weak, body, token = *token_] {
    if (auto self = weak.lock()) self->forward(body, token);
  });
}

void YouTubeEmbed::forward(const nlohmann::json& event, const std::string& token) {
  auto parent = parent_.lock();
  if (!parent) return;
  platform::JavaScriptArguments detail;
  for (const auto& [key, value] : event.items()) detail.set(key, value.get<std::int64_t>());
  parent->callFunction(eventScript, platform::JavaScriptArguments().set("token", token).set("event", std::move(detail)),
                       asio::bind_executor(setup_.main, [](std::exception_ptr, nlohmann::json) {}));
}

platform::NavigationVerdict YouTubeEmbed::decide(const platform::NavigationAction& action) const {
  OverlayNavigationContext context;
  context.referrer = referrer_;
  context.embedService = setup_.embedService;
  context.videoID = videoID_;
  auto outcome = decideOverlayNavigation(action, context);
  platform::NavigationVerdict verdict{outcome.decision, {}};
  if (outcome.openOutside && setup_.openOutside) {
    verdict.effect = [open = setup_.openOutside, url = *outcome.openOutside] { open(url); };
  }
  return verdict;
}

}  // namespace quillmere::extras
