#include "library/bridge/FolderBrowserBridge.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include "library/FileUrl.hpp"
#include "library/bridge/BridgeMessages.hpp"
#include "platform/runtime/Uuid.hpp"

namespace quillmere::library {

namespace {

// Takes the path by value because the coroutine may run after the caller's expression has ended.
// If resolving fails, the result is empty and the folder is used as given.
asio::awaitable<std::filesystem::path> resolveOnWorker(std::filesystem::path folder) {
  std::error_code ignored;
  auto resolved = std::filesystem::weakly_canonical(folder, ignored);
  co_return resolved.empty() ? folder : resolved;
}

asio::awaitable<FolderListing> listOnWorker(std::filesystem::path folder) {
  co_return FolderListing::contentsOf(folder);
}

asio::awaitable<bool> checkOnWorker(std::filesystem::path folder) { co_return FolderListing::isDirectory(folder); }

// A path such as "/" has no last component, so its whole text is shown.
std::string lastComponent(const std::filesystem::path& path) {
  const std::string name = displayText(path.filename());
  return name.empty() ? displayText(path) : name;
}

}  // namespace

std::shared_ptr<FolderBrowserBridge> FolderBrowserBridge::create(std::string origin, std::string mediaRoot,
                                                                 std::function<void(const bridges::MediaMap&)> registerMedia,
                                                                 Environment environment) {
  return std::shared_ptr<FolderBrowserBridge>(
      new FolderBrowserBridge(std::move(origin), std::move(mediaRoot), std::move(registerMedia), std::move(environment)));
}

FolderBrowserBridge::FolderBrowserBridge(std::string origin, std::string mediaRoot,
                                         std::function<void(const bridges::MediaMap&)> registerMedia,
                                         Environment environment)
    : origin_(std::move(origin)),
      mediaRoot_(std::move(mediaRoot)),
      registerMedia_(std::move(registerMedia)),
      env_(std::move(environment)) {}

void FolderBrowserBridge::setWindow(std::weak_ptr<platform::Window> window) {
  window_ = window;
  if (env_.chooser) env_.chooser->setWindow(std::move(window));
}

bool FolderBrowserBridge::acceptsSender(const platform::WebView& view) const {
  // With false, a view is refused when the bridge has no window, even if the view has none either.
  return sentFromWindow(window_, view, false);
}

void FolderBrowserBridge::receive(const nlohmann::json& body, platform::BridgeReply reply) {
  // BridgeReply is move-only and the answer may come later, from a task.
  auto shared = std::make_shared<platform::BridgeReply>(std::move(reply));
  handle(body, Reply{[shared](const nlohmann::json& value) { shared->value(value); },
                     [shared](std::string_view message) { shared->error(message); }});
}

void FolderBrowserBridge::handle(const nlohmann::json& body, Reply reply) {
  const auto fields = stringMessage(body);
  if (!fields) {
    reply.error(invalidRequest);
    return;
  }
  const std::string& action = fields->at("action");
  if (action == "choose") {
    asio::co_spawn(env_.main, choose(std::move(reply)), asio::detached);
    return;
  }
  if (action != "list" && action != "finder") {
    reply.error(invalidRequest);
    return;
  }
  const auto id = fields->find("id");
  // A missing id and an unknown one end alike, with chooseFirst.
  const auto folder = id == fields->end() ? directories_.end() : directories_.find(id->second);
  if (folder == directories_.end()) {
    reply.error(chooseFirst);
    return;
  }
  if (action == "list") {
    // The id and path are copied into the coroutine, because a choice made meanwhile may clear the
    // map entry they come from.
    asio::co_spawn(env_.main, list(folder->first, folder->second, std::move(reply)), asio::detached);
  } else {
    asio::co_spawn(env_.main, show(folder->first, folder->second, std::move(reply)), asio::detached);
  }
}

asio::awaitable<void> FolderBrowserBridge::choose(Reply reply) {
  // Keeps the bridge alive while the coroutine is suspended; list and show do the same.
  auto self = shared_from_this();
  // A second request during an open dialog is answered with null at once, so one dialog is open at
  // a time.
  if (choosing_ || !env_.chooser) {
    reply.value(nullptr);
    co_return;
  }
  choosing_ = true;
  std::optional<std::filesystem::path> chosen;
  try {
    // Named: g++ 12 destroys a temporary made inside a co_await expression twice.
    std::string prompt = "Browse Folder";
    chosen = co_await env_.chooser->chooseFolder(std::move(prompt));
    if (chosen) {
      auto resolve = asio::co_spawn(env_.workers, resolveOnWorker(*chosen), asio::use_awaitable);
      chosen = co_await std::move(resolve);
    }
  } catch (...) {
    // Swallowing the error lets control reach the reset of choosing_; otherwise each later request
    // would be answered with null.
    chosen.reset();
  }
  choosing_ = false;
  // Cancelling and failing look the same to the page, and the folders known before stay usable.
  if (!chosen) {
    reply.value(nullptr);
    co_return;
  }
  // Both maps are cleared together since each is the other's inverse. mediaPaths_ is kept, so a
  // file listed again later has the same URL.
  directories_.clear();
  directoryIDs_.clear();
  reply.value(directoryEntry(*chosen));
}

asio::awaitable<void> FolderBrowserBridge::list(std::string id, std::filesystem::path folder, Reply reply) {
  auto self = shared_from_this();
  std::optional<FolderListing> contents;
  try {
    auto work = asio::co_spawn(env_.workers, listOnWorker(folder), asio::use_awaitable);
    contents = co_await std::move(work);
  } catch (...) {
  }
  if (!contents) {
    reply.error(cannotOpen);
    co_return;
  }
  // If the page asks for a list and then picks another folder before the worker finishes, the old
  // id is gone and the stale result is withheld.
  if (!stillNames(id, folder)) {
    reply.error(folderChanged);
    co_return;
  }
  reply.value(listing(*contents));
}

asio::awaitable<void> FolderBrowserBridge::show(std::string id, std::filesystem::path folder, Reply reply) {
  auto self = shared_from_this();
  bool directory = false;
  try {
    auto work = asio::co_spawn(env_.workers, checkOnWorker(folder), asio::use_awaitable);
    directory = co_await std::move(work);
  } catch (...) {
  }
  // The conditions run left to right, so showFolder is called only for an existing directory whose
  // id is still valid.
  if (directory && stillNames(id, folder) && env_.showFolder && env_.showFolder(folder)) {
    reply.value(true);
  } else {
    reply.error(cannotShow);
  }
}

bool FolderBrowserBridge::stillNames(const std::string& id, const std::filesystem::path& folder) const {
  const auto found = directories_.find(id);
  return found != directories_.end() && found->second == folder;
}

nlohmann::json FolderBrowserBridge::directoryEntry(const std::filesystem::path& folder) {
  // A folder met again keeps its id, so ids the page already holds stay valid across repeated
  // listings.
  auto [known, added] = directoryIDs_.try_emplace(folder);
  if (added) known->second = platform::Uuid::random().upperText();
  directories_[known->second] = folder;
  return {{"id", known->second}, {"name", lastComponent(folder)}};
}

nlohmann::json FolderBrowserBridge::listing(const FolderListing& contents) {
  bridges::MediaMap fresh;
  auto files = nlohmann::json::array();
  for (const auto& file : contents.files) {
    auto [known, added] = mediaPaths_.try_emplace(file);
    if (added) {
      known->second = mediaRoot_ + "/track/" + platform::Uuid::random().lowerText();
      fresh.emplace(known->second, file);
    }
    files.push_back({{"name", displayText(file.filename())}, {"url", known->second}});
  }
  // Served before the page can ask for any of them.
  if (!fresh.empty() && registerMedia_) registerMedia_(fresh);
  auto directories = nlohmann::json::array();
  for (const auto& directory : contents.directories) directories.push_back(directoryEntry(directory));
  return {{"directories", std::move(directories)}, {"files", std::move(files)}};
}

}  // namespace quillmere::library
