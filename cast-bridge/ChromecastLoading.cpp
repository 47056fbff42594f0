// Putting one item on the receiver: a link as it is, a local file through a
// share on this computer's address, converted to stereo AAC and offered once
// more when the receiver refuses it; and the bridge's record of what it plays.
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <stdexcept>

#include "cast-bridge/CastTexts.hpp"
#include "cast-bridge/Chromecast.hpp"
#include "cast-bridge/CompatibleAudio.hpp"
#include "server/CastFailure.hpp"
#include "server/CastFileShare.hpp"

namespace quillmere::cast {
namespace {

[[noreturn]] void refuse(std::string_view sentence) { throw server::CastFailure(std::string(sentence)); }

std::string lowerExtension(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  for (auto& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

}  // namespace

// What one load has made and offered so far.
struct Chromecast::LoadAttempt {
  // The finished upload it took over and the converted file, in that order.
  std::vector<std::filesystem::path> temporaryFiles;
  // The file most recently offered through a share, and that share.
  std::optional<std::filesystem::path> sharedFile;
  std::shared_ptr<server::CastFileShare> share;
};

asio::awaitable<void> Chromecast::load(const BodyFields& body) {
  const auto request = LoadRequest::parse(body, originUrl_);
  if (!selected_ || !request) refuse(texts::selectTrackToCast);

  // However the load ends from here: a receiver application that it started
  // is remembered, so that disconnecting stops it.
  struct RecordStartedApplication {
    Chromecast& bridge;
    std::optional<std::string> noted;
    ~RecordStartedApplication() {
      const auto running = bridge.env_.session->mediaApplicationSession();
      if (running && running != noted) bridge.receiverSessionID_ = running;
    }
  } record{*this, env_.session->mediaApplicationSession()};

  LoadAttempt attempt;
  std::optional<std::filesystem::path> source;
  if (request->file) {
    if (!upload_ || upload_->idText() != *request->file || !upload_->complete()) refuse(texts::incompleteUpload);
    upload_->finishWriting();
    source = upload_->file();
    attempt.temporaryFiles.push_back(*source);
    inFlight_->adopt(*source);
    upload_.reset();
  } else if (request->url) {
    source = services_.registeredFile(request->url->text());
  }

  std::exception_ptr failure;
  try {
    if (source) {
      auto loading = loadLocalFile(*request, *source, attempt);
      co_await std::move(loading);
    } else {
      auto loading = loadLink(*request, attempt);
      co_await std::move(loading);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;

  // The item loaded before is given up on the receiver too, if it still plays.
  if (mediaIsCurrent()) {
    try {
      auto stopping = env_.session->stop();
      co_await std::move(stopping);
    } catch (...) {
    }
  }
  failLoad(*request, attempt);
  std::rethrow_exception(failure);
}

asio::awaitable<void> Chromecast::loadLink(const LoadRequest& request, LoadAttempt& attempt) {
  // A library or folder URL that is not served lands here too: its host is 127.0.0.1.
  if (!request.url || !isReachableLink(*request.url)) refuse(texts::inaccessibleLink);
  const auto media = request.media(request.url->text(), linkMediaType(*request.url));
  std::optional<corvane::MediaStatus> confirmed;
  try {
    auto confirming = confirmPlayback(*env_.session, *env_.clock, env_.timing.confirmation, media, request.autoplay,
                                      request.position);
    confirmed = co_await std::move(confirming);
  } catch (...) {
    // Whatever the receiver said, the page learns that the link did not play.
  }
  if (!confirmed) refuse(texts::streamFailed);
  succeed(request, attempt, *confirmed);
}

asio::awaitable<void> Chromecast::loadLocalFile(const LoadRequest& request, std::filesystem::path source,
                                                LoadAttempt& attempt) {
  if (!localHost_) {
    auto probing = localAddressToward(env_.background, selected_->endpoint, env_.timing.route);
    localHost_ = co_await std::move(probing);
  }
  const asio::ip::address host = *localHost_;

  // The original first, when receivers take its type as it is.
  if (const auto type = castMediaType(lowerExtension(source))) {
    std::shared_ptr<server::CastFileShare> share;
    try {
      auto sharing = services_.shareFile(source, *type, host);
      share = co_await std::move(sharing);
    } catch (...) {
      // Only the converted file's failures reach the page.
    }
    if (share && share->url) {
      attempt.sharedFile = source;
      attempt.share = share;
      std::optional<corvane::MediaStatus> confirmed;
      try {
        auto confirming = confirmPlayback(*env_.session, *env_.clock, env_.timing.confirmation,
                                          request.media(*share->url, *type), request.autoplay, request.position);
        confirmed = co_await std::move(confirming);
      } catch (...) {
      }
      if (confirmed) {
        succeed(request, attempt, *confirmed);
        co_return;
      }
    }
    if (share) services_.stopShare(share);
    attempt.share.reset();
  }

  if (!env_.session->isConnected()) refuse(texts::connectionLost);
  auto converting = convert(source);
  const auto converted = co_await std::move(converting);
  attempt.temporaryFiles.push_back(converted);
  const std::string type = "audio/mp4";
  auto sharing = services_.shareFile(converted, type, host);
  auto share = co_await std::move(sharing);
  if (!share->url) {
    services_.stopShare(share);
    throw std::runtime_error("the share has no address");
  }
  attempt.sharedFile = converted;
  attempt.share = share;
  std::exception_ptr refusal;
  std::optional<corvane::MediaStatus> confirmed;
  try {
    auto confirming = confirmPlayback(*env_.session, *env_.clock, env_.timing.confirmation,
                                      request.media(*share->url, type), request.autoplay, request.position);
    confirmed = co_await std::move(confirming);
  } catch (...) {
    refusal = std::current_exception();
  }
  if (refusal) {
    // A receiver that never asked for the file could not reach this computer;
    // one that did tried and failed to play it.
    const bool reachedComputer = share->wasRequested();
    services_.stopShare(share);
    attempt.share.reset();
    if (reachedComputer) std::rethrow_exception(refusal);
    refuse(texts::fetchFailed);
  }
  succeed(request, attempt, *confirmed);
}

asio::awaitable<std::filesystem::path> Chromecast::convert(std::filesystem::path source) {
  std::shared_ptr<const platform::PrivateFolder> held;
  try {
    folder();
    held = folder_;
  } catch (const std::exception&) {
    refuse(texts::conversionFailed);
  }
  auto work = asio::co_spawn(
      env_.workers,
      [source, folder = held, inFlight = inFlight_]() -> asio::awaitable<std::filesystem::path> {
        co_return encodeCompatibleAudio(source, *folder, *inFlight);
      },
      asio::use_awaitable);
  co_return co_await std::move(work);
}

void Chromecast::succeed(const LoadRequest& request, LoadAttempt& attempt, const corvane::MediaStatus& status) {
  releaseFiles(false);
  const auto& files = attempt.temporaryFiles;
  currentUpload_.reset();
  if (attempt.sharedFile && std::find(files.begin(), files.end(), *attempt.sharedFile) != files.end())
    currentUpload_ = attempt.sharedFile;
  share_ = attempt.share;
  duration_ = request.duration;
  mediaID_ = status.mediaSessionId;
  receiverSessionID_ = env_.session->mediaApplicationSession();
  trackID_ = request.track;
  failedLoad_ = false;
  forgetTemporaryFiles(attempt, currentUpload_);
}

void Chromecast::failLoad(const LoadRequest& request, LoadAttempt& attempt) {
  releaseFiles(false);
  mediaID_.reset();
  trackID_ = request.track;
  failedLoad_ = true;
  forgetTemporaryFiles(attempt, std::nullopt);
}

void Chromecast::forgetTemporaryFiles(LoadAttempt& attempt, const std::optional<std::filesystem::path>& keep) {
  for (const auto& file : attempt.temporaryFiles) {
    inFlight_->release(file);
    if (file != keep) platform::PrivateFolder::removeFile(file);
  }
  attempt.temporaryFiles.clear();
}

}  // namespace quillmere::cast
