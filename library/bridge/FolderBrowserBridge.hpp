#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "bridges/BridgeFactories.hpp"
#include "library/bridge/FolderChooser.hpp"
#include "library/bridge/FolderListing.hpp"
#include "platform/runtime/MainExecutor.hpp"

namespace quillmere::library {

// The page's "folderBrowser" handler (with reply): the person picks a folder,
// the page walks down its tree by ids handed out here and plays its audio
// files through paths the server serves, without adding anything to the
// library. Nothing is stored: ids and paths last for the run.
//
// Threads: main thread only; listing and the directory checks run on the
// workers and touch no bridge state, so several "list" and "finder" requests
// may overlap, and each checks on its return that its id still names its folder.
class FolderBrowserBridge : public bridges::PageBridge, public std::enable_shared_from_this<FolderBrowserBridge> {
 public:
  static constexpr std::string_view invalidRequest = "Invalid folder browser request.";
  static constexpr std::string_view chooseFirst = "Choose a folder first.";
  static constexpr std::string_view cannotOpen = "Couldn\u2019t open this folder.";
  static constexpr std::string_view folderChanged = "The selected folder changed.";
  static constexpr std::string_view cannotShow = "Couldn\u2019t open this folder in Files.";

  // The one answer of a message: a value or an error sentence.
  struct Reply {
    std::function<void(const nlohmann::json&)> value;
    std::function<void(std::string_view)> error;
  };

  struct Environment {
    platform::MainThreadExecutor main;
    asio::any_io_executor workers;
    std::shared_ptr<FolderChooser> chooser;
    // Shows the folder in the desktop's file manager; false when that failed.
    std::function<bool(const std::filesystem::path&)> showFolder;
  };

  static std::shared_ptr<FolderBrowserBridge> create(std::string origin, std::string mediaRoot,
                                                     std::function<void(const bridges::MediaMap&)> registerMedia,
                                                     Environment environment);

  // bridges::PageBridge: only the view of a still existing player window.
  void setWindow(std::weak_ptr<platform::Window> window) override;
  bool acceptsSender(const platform::WebView& view) const override;
  void receive(const nlohmann::json& body, platform::BridgeReply reply) override;
  std::string refusalText() const override { return std::string(invalidRequest); }

  // An accepted message.
  void handle(const nlohmann::json& body, Reply reply);

  bool choosing() const { return choosing_; }

 private:
  FolderBrowserBridge(std::string origin, std::string mediaRoot, std::function<void(const bridges::MediaMap&)> registerMedia,
                      Environment environment);

  asio::awaitable<void> choose(Reply reply);
  asio::awaitable<void> list(std::string id, std::filesystem::path folder, Reply reply);
  asio::awaitable<void> show(std::string id, std::filesystem::path folder, Reply reply);
  nlohmann::json directoryEntry(const std::filesystem::path& folder);
  nlohmann::json listing(const FolderListing& contents);
  bool stillNames(const std::string& id, const std::filesystem::path& folder) const;

  const std::string origin_;
  const std::string mediaRoot_;
  const std::function<void(const bridges::MediaMap&)> registerMedia_;
  Environment env_;
  std::weak_ptr<platform::Window> window_;
  // The folders the page may name; emptied when a new folder is chosen.
  std::map<std::string, std::filesystem::path> directories_;
  std::map<std::filesystem::path, std::string> directoryIDs_;
  // Every file handed out keeps its path (and stays served) for the run.
  std::map<std::filesystem::path, std::string> mediaPaths_;
  bool choosing_ = false;
};

}  // namespace quillmere::library
