#include "extras/SystemAudioSpectrum.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>

namespace quillmere::extras {

std::shared_ptr<SystemAudioSpectrum> SystemAudioSpectrum::create(std::string origin,
                                                                 Environment environment) {
  if (!environment.clock) environment.clock = std::make_shared<platform::SystemBootClock>();
  return std::shared_ptr<SystemAudioSpectrum>(
      new SystemAudioSpectrum(std::move(origin), std::move(environment)));
}

SystemAudioSpectrum::SystemAudioSpectrum(std::string origin, Environment environment)
    : origin_(std::move(origin)), environment_(std::move(environment)) {}

void SystemAudioSpectrum::toggle(const SetItemState& setItemState,
                                 std::shared_ptr<SystemAudioPlayer> player) {
  if (!tap_ && !startTask_) {
    start(setItemState, std::move(player), false);
    return;
  }
  if (startedForSpotify_) spotifyStartPaused_ = true;
  stop();
  if (setItemState) setItemState(ItemState::off);
}

void SystemAudioSpectrum::setSpotifyActive(bool active, const SetItemState& setItemState,
                                           std::shared_ptr<SystemAudioPlayer> player) {
  if (active) {
    if (!spotifyStartPaused_) start(setItemState, std::move(player), true);
    return;
  }
  spotifyStartPaused_ = false;
  if (!startedForSpotify_) return;
  stop();
  if (setItemState) setItemState(ItemState::off);
}

void SystemAudioSpectrum::stop() {
  // A start in progress is not interrupted (opening the tap cannot be), only
  // overtaken: when its tap arrives the changed run releases it unused. An
  // asio cancellation here would end the wait at once and lose the tap.
  ++run_;
  startTask_ = {};
  timer_.cancel();
  timer_ = {};
  tap_.reset();
  startedForSpotify_ = false;
  publish(std::nullopt, false);
  view_.reset();
}

void SystemAudioSpectrum::start(const SetItemState& setItemState, std::shared_ptr<SystemAudioPlayer> player,
                                bool forSpotify) {
  if (tap_ || startTask_) return;
  if (!player || !player->pageExists() || player->pageURL() != origin_) return;
  startedForSpotify_ = forSpotify;
  view_ = player;
  if (setItemState) setItemState(ItemState::starting);
  publish(std::nullopt, true);

  const std::uint64_t run = ++run_;
  std::weak_ptr<SystemAudioSpectrum> weak = weak_from_this();
  auto workers = environment_.workers;
  auto makeTap = environment_.makeTap;
  startTask_ = platform::spawn(
      environment_.main, [weak, run, setItemState, player, workers, makeTap]() -> asio::awaitable<void> {
        std::unique_ptr<SystemAudioTap> tap;
        try {
          auto making = asio::co_spawn(
              workers,
              [makeTap]() -> asio::awaitable<std::unique_ptr<SystemAudioTap>> { co_return makeTap(); },
              asio::use_awaitable);
          tap = co_await std::move(making);
        } catch (...) {
          // Every failure reads the same to the person: see finishStart.
        }
        auto self = weak.lock();
        // A late tap of a cancelled start is released here, with `tap`.
        if (!self || self->run_ != run) co_return;
        self->finishStart(std::move(tap), setItemState, player);
      });
}

void SystemAudioSpectrum::finishStart(std::unique_ptr<SystemAudioTap> tap, const SetItemState& setItemState,
                                      const std::shared_ptr<SystemAudioPlayer>& player) {
  startTask_ = {};
  if (!tap) {
    const bool forSpotify = startedForSpotify_;
    startedForSpotify_ = false;
    if (forSpotify) spotifyStartPaused_ = true;
    if (setItemState) setItemState(ItemState::off);
    publish(std::nullopt, false);
    if (player->windowExists()) player->showAlert(unavailableMessage, unavailableAdvice);
    return;
  }
  tap_ = std::move(tap);
  if (setItemState) setItemState(ItemState::on);
  startFrames();
  publish(tap_->analyzer().levels(), false);
}

void SystemAudioSpectrum::startFrames() {
  std::weak_ptr<SystemAudioSpectrum> weak = weak_from_this();
  const std::uint64_t run = run_;
  auto clock = environment_.clock;
  timer_ = platform::spawn(environment_.main, [weak, run, clock]() -> asio::awaitable<void> {
    auto next = clock->now() + frameInterval;
    for (;;) {
      auto sleep = clock->sleepUntil(next);
      co_await std::move(sleep);
      {
        auto self = weak.lock();
        if (!self || self->run_ != run) co_return;
        self->tick();
      }
      // A late wake-up skips the frames it missed instead of catching up.
      const auto now = clock->now();
      next += frameInterval;
      if (next <= now) next = now + frameInterval;
    }
  });
}

void SystemAudioSpectrum::tick() {
  if (frameInFlight_ || !tap_ || !view_ || !view_->pageExists() || !view_->pageOnScreen()) return;
  publish(tap_->analyzer().levels(), false);
}

void SystemAudioSpectrum::publish(const std::optional<Levels>& levels, bool starting) {
  if (!view_ || !view_->pageExists() || view_->pageURL() != origin_) return;
  frameInFlight_ = true;
  std::weak_ptr<SystemAudioSpectrum> weak = weak_from_this();
  view_->callHook(levels, starting, [weak] {
    if (auto self = weak.lock()) self->frameInFlight_ = false;
  });
}

}  // namespace quillmere::extras
