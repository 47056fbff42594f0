#pragma once

// The real program's delegate, server, player window and page with the
// library's bridges, in the test process under Xvfb; the open panel is
// answered by the test.
#include <asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/bridge/LibraryBridges.hpp"
#include "PlayerPageTest.hpp"

namespace quillmere::testing {

class AnsweringChooser : public library::FolderChooser {
 public:
  asio::awaitable<std::optional<std::filesystem::path>> chooseFolder(std::string prompt) override {
    prompts.push_back(prompt);
    co_return answer;
  }
  std::optional<std::filesystem::path> answer;
  std::vector<std::string> prompts;
};

class LibraryProgram : public PlayerPageTest {
 protected:
  void SetUp() override {
    PlayerPageTest::SetUp();
    home = std::filesystem::path(std::getenv("HOME"));
    library::LibraryBridgeServices services;
    services.main = platform::MainExecutor();
    services.runtime = &runtime;
    services.defaults = defaults;
    services.libraryDirectory = [] { return platform::applicationDataFolder(); };
    services.chooser = chooser;
    library::addLibraryBridges(setup.bridges, std::move(services));
  }

  // Opens the player window and waits for the page.
  void start() {
    launch();
    ASSERT_TRUE(pageBecomes("window.quillmerePlayer && document.readyState === 'complete'"));
  }

  void post(const std::string& bridge, const nlohmann::json& body) {
    auto outcome = run("window.quillmereBridge.post(name, JSON.parse(body)).catch(() => {}); return true;",
                       platform::JavaScriptArguments().set("name", bridge).set("body", body.dump()));
    ASSERT_TRUE(outcome.value) << outcome.error;
  }
  // Adds `folder` to the library through the page and waits for `tracks` rows.
  void addFolder(const std::filesystem::path& folder, std::size_t tracks) {
    chooser->answer = folder;
    // The bridge drops an action while another runs (the page's own first load, on a loaded
    // machine), so the add is asked again until the folder panel is shown.
    const auto asked = chooser->prompts.size();
    ASSERT_TRUE(spinUntil([&] {
      post("musicLibrary", {{"action", "add"}});
      return spinUntil([&] { return chooser->prompts.size() > asked; }, std::chrono::seconds(1));
    }, std::chrono::seconds(90)));
    ASSERT_TRUE(pageBecomes("document.querySelectorAll('.track-row').length === " + std::to_string(tracks),
                            std::chrono::seconds(90)))
        << page("document.body.innerText");
  }

  std::filesystem::path home;
  std::shared_ptr<AnsweringChooser> chooser = std::make_shared<AnsweringChooser>();
};

}  // namespace quillmere::testing
