#pragma once

#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cast-bridge/ReceiverSession.hpp"
#include "corvane/wire/CastError.hpp"
#include "platform/runtime/AsyncStream.hpp"

namespace quillmere::cast::testing {

// A receiver session whose every answer the test writes: what connecting,
// loading and the status requests do, which commands fail, and when a command
// is held back (a gate the test opens). Every call is written to `calls`.
//
// Threads: the test's loop only.
class ScriptedSession final : public ReceiverSession {
 public:
  bool connected = false;
  std::optional<double> level = 1.0;
  bool muted = false;
  std::optional<corvane::MediaStatus> status;
  std::optional<Date> statusDate;
  std::optional<std::string> applicationSession;
  bool client = false;
  // The receiver's running applications, answered by receiverStatus().
  corvane::ReceiverStatus receiver;

  // Commands (by name: "connect", "load", "play", ...) that throw a CastError.
  std::set<std::string> failing;
  // Commands that are answered but change nothing on the receiver.
  std::set<std::string> ignored;
  // Commands that wait for `release(name)` before they act.
  std::set<std::string> held;
  // What LOAD answers; absent: a new media session that plays at once.
  std::function<corvane::MediaStatus(const corvane::MediaInformation&, bool autoplay)> onLoad;
  // What the media controller's GET_STATUS answers, each call.
  std::function<std::optional<corvane::MediaStatus>()> onRefresh;
  std::vector<std::string> calls;
  std::vector<corvane::MediaInformation> loads;
  std::vector<std::optional<double>> loadStarts;
  std::int64_t nextMediaSession = 1;

  void release(const std::string& name) {
    for (auto& gate : gates_) {
      if (gate.name == name) gate.open.yield(true);
    }
  }
  std::size_t countOf(const std::string& name) const {
    std::size_t count = 0;
    for (const auto& call : calls) count += call.rfind(name, 0) == 0;
    return count;
  }
  // The receiver now shows this status, as a broadcast would make it.
  void show(corvane::MediaStatus shown) {
    status = std::move(shown);
    statusDate = std::chrono::system_clock::now();
  }

  bool isConnected() const override { return connected; }
  std::optional<double> volume() const override { return level; }
  bool isMuted() const override { return muted; }
  std::optional<corvane::MediaStatus> mediaStatus() const override { return status; }
  std::optional<Date> mediaStatusDate() const override { return statusDate; }
  std::optional<std::string> mediaApplicationSession() const override { return applicationSession; }
  bool hasClient() const override { return client; }
  corvane::CastAppID appID() const override { return corvane::CastAppID::defaultMediaReceiver; }

  asio::awaitable<void> connect(corvane::CastDevice device) override {
    co_await step("connect " + device.id);
    connected = true;
    client = true;
  }
  asio::awaitable<void> disconnect() override {
    calls.push_back("disconnect");
    connected = false;
    client = false;
    applicationSession.reset();
    status.reset();
    co_return;
  }
  asio::awaitable<corvane::MediaStatus> load(corvane::MediaInformation media, bool autoplay,
                                             std::optional<double> startTime) override {
    loads.push_back(media);
    loadStarts.push_back(startTime);
    co_await step("load " + media.contentType);
    if (!applicationSession) applicationSession = "app-session-1";
    corvane::MediaStatus reply;
    if (onLoad) {
      reply = onLoad(media, autoplay);
    } else {
      reply = corvane::MediaStatus::make(nextMediaSession++, corvane::PlayerState::playing, startTime.value_or(0), 1.0,
                                         media);
    }
    show(reply);
    co_return reply;
  }
  asio::awaitable<void> play() override { co_await command("play", corvane::PlayerState::playing); }
  asio::awaitable<void> pause() override { co_await command("pause", corvane::PlayerState::paused); }
  asio::awaitable<void> stop() override { co_await command("stop", corvane::PlayerState::idle); }
  asio::awaitable<void> seek(double position) override {
    co_await step("seek " + std::to_string(position));
    if (status) status->currentTime = position;
  }
  asio::awaitable<void> setVolume(double value) override {
    co_await step("setVolume " + std::to_string(value));
    level = value;
  }
  asio::awaitable<void> setMuted(bool value) override {
    co_await step(std::string("setMuted ") + (value ? "true" : "false"));
    muted = value;
  }
  asio::awaitable<std::optional<corvane::MediaStatus>> refreshMediaStatus() override {
    co_await step("refresh");
    co_return onRefresh ? onRefresh() : status;
  }
  asio::awaitable<corvane::ReceiverStatus> receiverStatus() override {
    co_await step("receiverStatus");
    co_return receiver;
  }
  asio::awaitable<void> stopApplication(corvane::CastApplication application) override {
    co_await step("stopApplication " + application.sessionId);
  }

 private:
  struct Gate {
    std::string name;
    platform::AsyncStream<bool>::Continuation open;
  };

  asio::awaitable<void> step(std::string call) {
    calls.push_back(call);
    const std::string name = call.substr(0, call.find(' '));
    if (held.contains(name)) {
      auto [stream, open] = platform::AsyncStream<bool>::make();
      gates_.push_back({name, open});
      auto next = stream.next();
      co_await std::move(next);
      std::erase_if(gates_, [&](const Gate& gate) { return gate.name == name; });
    }
    if (failing.contains(name)) throw corvane::CastError::timeout();
  }
  asio::awaitable<void> command(const std::string& name, corvane::PlayerState state) {
    co_await step(name);
    if (status && !ignored.contains(name)) {
      status->playerState = state;
      statusDate = std::chrono::system_clock::now();
    }
  }

  std::deque<Gate> gates_;
};

}  // namespace quillmere::cast::testing
