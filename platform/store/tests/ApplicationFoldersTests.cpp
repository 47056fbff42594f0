/*
 * Points the XDG variables at absolute, relative, empty and unset values in turn and compares the
 * resulting folders. A helper object changes the environment and restores it when the test ends,
 * so later tests in the same process see the old values.
 */
#include "platform/store/ApplicationFolders.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

namespace quillmere::platform {
namespace {

// Sets environment variables for one test and puts the old values back.
class Environment {
 public:
  void set(const char* name, const char* value) {
    // Only the first change of a name saves its old value; later ones would record the test's own
    // settings.
    if (!saved_.count(name)) {
      const char* old = ::getenv(name);
      // Copied into a string, because the pointer from getenv() may not survive the setenv()
      // below.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~Environment() {
    // Every name is already in the map, so set() adds no entry during this loop. An empty optional
    // unsets the variable again.
    for (auto& [name, value] : saved_) set(name.c_str(), value ? value->c_str() : nullptr);
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(ApplicationFolders, HonourAbsoluteXdgFoldersAndIgnoreRelativeOnes) {
  struct Case {
    const char* value;
    const char* data;
    const char* config;
  };
  const Case cases[] = {
      {"/srv/xdg", "/srv/xdg/app.quillmere.player", "/srv/xdg/app.quillmere.player"},
      {"relative/xdg", "/home/tester/.local/share/app.quillmere.player", "/home/tester/.config/app.quillmere.player"},
      {"", "/home/tester/.local/share/app.quillmere.player", "/home/tester/.config/app.quillmere.player"},
      {nullptr, "/home/tester/.local/share/app.quillmere.player", "/home/tester/.config/app.quillmere.player"},
  };
  Environment environment;
  // Fixes the fallback, so the expected paths do not depend on who runs the test.
  environment.set("HOME", "/home/tester");
  for (const auto& c : cases) {
    environment.set("XDG_DATA_HOME", c.value);
    environment.set("XDG_CONFIG_HOME", c.value);
    EXPECT_EQ(applicationDataFolder(), c.data) << (c.value ? c.value : "unset");
    EXPECT_EQ(applicationConfigFolder(), c.config) << (c.value ? c.value : "unset");
  }
}

}  // namespace
}  // namespace quillmere::platform
