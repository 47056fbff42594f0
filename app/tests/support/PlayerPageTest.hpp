#pragma once

// A fixture for tests of the real delegate, server and page under Xvfb: the
// binary's home folder starts empty for each test, no update request leaves
// the machine, the server takes a free port, and the test fills in the
// bridges' factories before `launch()`. The page is driven through async
// JavaScript calls with named arguments, as the program's hooks are.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/PlayerWindow.hpp"
#include "app/QuillmereDelegate.hpp"
#include "platform/store/ApplicationFolders.hpp"
#include "platform/web/WebView.hpp"
#include "support/WebTestHarness.hpp"

namespace quillmere::testing {

inline std::uint16_t freePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

class PlayerPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    initGtkOnce();
    for (const std::filesystem::path& left : {platform::applicationDataFolder(), platform::applicationConfigFolder()}) {
      std::filesystem::remove_all(left);
    }
    defaults = std::make_shared<platform::UserDefaults>(platform::applicationConfigFolder());
    defaults->setString("quillmere-update-site", "http://127.0.0.1:9/");
    port = freePort();
    setup.runtime = &runtime;
    setup.defaults = defaults;
    setup.pageFolder = [] { return std::filesystem::path(QUILLMERE_TEST_PLAYER_FOLDER); };
    setup.port = port;
    setup.runningVersion = "0.1.0";
    setup.quit = [] {};
  }
  void TearDown() override {
    if (delegate) delegate->applicationWillTerminate();
    delegate.reset();
    spinFor(std::chrono::milliseconds(200));
  }

  // Starts the delegate and waits for its player window.
  void launch() {
    delegate = app::QuillmereDelegate::create(setup);
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(spinUntil([&] { return delegate->playerWindow() != nullptr; }, std::chrono::seconds(20)));
  }
  std::shared_ptr<platform::WebView> view() const { return delegate->playerWindow()->webView(); }
  Outcome<nlohmann::json> run(const std::string& body, platform::JavaScriptArguments arguments = {}) {
    return runOnMain<nlohmann::json>([&] { return view()->callFunction(body, arguments); });
  }
  // Polls a page expression until it is true.
  bool pageBecomes(const std::string& expression, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return spinUntil(
        [&] {
          auto outcome = run("return Boolean(" + expression + ");");
          return outcome.value && *outcome.value == true;
        },
        limit);
  }
  nlohmann::json page(const std::string& expression) {
    return run("return " + expression + ";").value.value_or(nlohmann::json("error"));
  }
  void screenshot(const std::string& name) {
    // The page paints a little after the DOM changed.
    run("await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))); return true;");
    spinFor(std::chrono::milliseconds(1500));
    const std::filesystem::path folder = std::filesystem::path(QUILLMERE_SCREENSHOTS);
    std::filesystem::create_directories(folder);
    const std::string command = "import -window root '" + (folder / name).string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  std::shared_ptr<platform::UserDefaults> defaults;
  platform::Runtime runtime{2, 2};
  std::uint16_t port = 0;
  app::QuillmereDelegate::Setup setup;
  std::shared_ptr<app::QuillmereDelegate> delegate;
};

}  // namespace quillmere::testing
