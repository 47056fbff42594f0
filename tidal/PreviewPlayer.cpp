#include "tidal/PreviewPlayer.hpp"

#include <asio/post.hpp>

#include <chrono>

#include "bridges/TextFields.hpp"
#include "platform/runtime/TaskHandle.hpp"
#include "platform/ui/Window.hpp"
#include "tidal/PreviewPage.hpp"
#include "tidal/TidalError.hpp"
#include "tidal/TidalFailure.hpp"

namespace quillmere::tidal {

namespace {

constexpr auto readyLimit = std::chrono::seconds(12);
constexpr auto pageLoadLimit = std::chrono::seconds(15);

}  // namespace

std::shared_ptr<PreviewPlayer> PreviewPlayer::create(Setup setup) {
  return std::shared_ptr<PreviewPlayer>(new PreviewPlayer(std::move(setup)));
}

platform::NavigationVerdict PreviewPlayer::decide(const platform::NavigationAction& action) {
  const bool allowed = action.target == platform::NavigationAction::Target::mainFrame && action.url == previewPageUrl;
  return {allowed ? platform::NavigationDecision::allow : platform::NavigationDecision::cancel, {}};
}

asio::awaitable<void> PreviewPlayer::start(bool usingAccount) {
  auto self = shared_from_this();
  accountPlayback_ = usingAccount;
  auto window = window_.lock();
  if (!window || window->closed()) throw TidalError(TidalErrorCode::cannotLoadFromNetwork);

  platform::WebView::Options options;
  options.ephemeral = true;
  options.throttleWhenHidden = false;
  if (!setup_.trustedCertificates.empty()) {
    options.sharedSession = platform::EphemeralNetworkSession::create();
    for (const auto& trusted : setup_.trustedCertificates) {
      options.sharedSession->trustCertificateForHost(trusted.pem, trusted.host);
    }
  }
  auto view = platform::WebView::create(options);
  view->setAllowedUrl(std::string(previewPageUrl));
  std::weak_ptr<PreviewPlayer> weak = self;
  std::weak_ptr<platform::WebView> weakView = view;
  view->addBridgeWithReply(
      "tidalPlayback",
      [weak](const platform::WebView& sender) {
        auto player = weak.lock();
        return player && player->view_.get() == &sender;
      },
      [weak, weakView](const nlohmann::json& body, platform::BridgeReply reply) {
        if (auto player = weak.lock()) {
          player->receive(weakView, body, std::move(reply));
        } else {
          reply.error(refusedRequestText);
        }
      },
      std::string(refusedRequestText));
  view->installRelay(false);
  view->setNavigationPolicy(&PreviewPlayer::decide);
  window->addHiddenView(*view);
  view_ = view;

  auto waiting = asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, bool)>(
      [self, view](auto handler) {
        self->ready_ = platform::AnyCompletion<std::exception_ptr, bool>(std::move(handler));
        view->loadHtml(self->setup_.pageHtml, std::string(previewPageUrl), pageLoadLimit);
        platform::spawn(self->setup_.main, readyDeadline(self, view, self->setup_.clock));
      },
      asio::use_awaitable);
  const bool ready = co_await std::move(waiting);
  if (ready && view_ == view) co_return;
  if (view_ == view) stop();
  throw TidalError(TidalErrorCode::cannotLoadFromNetwork);
}

// Never cancelled: after an earlier answer it finds no wait, or another view.
asio::awaitable<void> PreviewPlayer::readyDeadline(std::weak_ptr<PreviewPlayer> player,
                                                  std::weak_ptr<platform::WebView> view,
                                                  std::shared_ptr<platform::Clock> clock) {
  auto sleeping = clock->sleepFor(readyLimit);
  co_await std::move(sleeping);
  auto self = player.lock();
  auto current = view.lock();
  if (self && current && self->view_ == current) self->resolveReady(false);
}

void PreviewPlayer::resolveReady(bool ready) {
  if (!ready_) return;
  auto waiting = std::move(ready_);
  ready_ = {};
  waiting.complete(nullptr, ready);
}

void PreviewPlayer::stop() {
  ++revision_;
  resolveReady(false);
  auto view = std::move(view_);
  view_.reset();
  if (!view) return;
  view->setMuted(true);
  if (auto window = window_.lock()) window->removeHiddenView(*view);
  // Released on a later turn of the loop: a WebKit callback of this view may
  // be what led here.
  asio::post(setup_.main, [view] {});
}

void PreviewPlayer::receive(const std::weak_ptr<platform::WebView>& sender, const nlohmann::json& body,
                            platform::BridgeReply reply) {
  const auto* action = bridges::textField(body, "action");
  if (!action) {
    reply.error(refusedRequestText);
    return;
  }
  if (*action == "ready" || *action == "failed") {
    resolveReady(*action == "ready");
    reply.value(true);
  } else if (*action == "token") {
    platform::spawn(setup_.main, answerToken(sender, std::move(reply)));
  } else {
    reply.error(refusedRequestText);
  }
}

asio::awaitable<void> PreviewPlayer::answerToken(std::weak_ptr<platform::WebView> sender, platform::BridgeReply reply) {
  auto self = shared_from_this();
  std::optional<nlohmann::json> answer;
  try {
    auto asking = setup_.credentials(accountPlayback_);
    answer = co_await std::move(asking);
  } catch (...) {
  }
  auto view = sender.lock();
  if (answer && view && view == view_) {
    reply.value(*answer);
  } else {
    reply.error(previewExpiredText);
  }
}

}  // namespace quillmere::tidal
