// The refresh token in a real Secret Service (gnome-keyring on the test's
// private session bus): stored at sign-in, read by the next run, rewritten
// when Spotify rotates it, moved by a new sign-in and deleted by a
// disconnect; and, in a process with no Secret Service, kept in memory only.
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/secrets/SecretStore.hpp"
#include "platform/secrets/tests/support/GnomeKeyring.hpp"
#include "tests/support/SpotifyBench.hpp"

namespace quillmere::spotify {
namespace {

using nlohmann::json;
using testing::FakeReply;
using testing::SpotifyBench;
using testing::tokenAnswer;

const auto* const keyring = ::testing::AddGlobalTestEnvironment(new platform::testing::GnomeKeyring);

std::string output(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    pclose(pipe);
  }
  return text;
}

// What another program sees in the keyring: the accounts of our service.
std::vector<std::string> storedAccounts() {
  const std::string listing = output("secret-tool search --all service " + SpotifyRemote::secretService() + " 2>&1");
  std::vector<std::string> accounts;
  const std::string mark = "attribute.account = ";
  for (auto at = listing.find(mark); at != std::string::npos; at = listing.find(mark, at + 1)) {
    const auto start = at + mark.size();
    accounts.push_back(listing.substr(start, listing.find('\n', start) - start));
  }
  return accounts;
}

std::string storedToken(const std::string& account) {
  return output("secret-tool lookup service " + SpotifyRemote::secretService() + " account " + account + " 2>/dev/null");
}

class KeyringSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    bench.secretStore = platform::makeSecretServiceStore(workers);
    bench.make();
    bench.fake.answerAlways("GET", "/v1/me/player/devices", FakeReply::json(200, {{"devices", json::array()}}));
  }
  std::string account() const { return bench.defaults->stringValue("SpotifyCredentialAccount").value_or("absent"); }
  json configuration() { return bench.value({{"action", "configuration"}})["value"]; }

  asio::thread_pool workers{1};
  SpotifyBench bench;
};

TEST_F(KeyringSignIn, TheRefreshTokenIsStoredReadByTheNextRunRotatedMovedAndDeleted) {
  if (platform::testing::noSecretService()) GTEST_SKIP() << "this process has no Secret Service";
  bench.fake.answer("POST", "/api/token", tokenAnswer("access-1", std::string("refresh-1"), 3600, std::string("streaming")));
  EXPECT_EQ(bench.signIn(SpotifyBench::connectMessage())["value"]["persistent"], true);
  const std::string first = account();
  EXPECT_EQ(storedAccounts(), std::vector<std::string>{first});
  EXPECT_EQ(storedToken(first), "refresh-1");

  // The next run: the token comes from the keyring, and Spotify rotates it.
  bench.make();
  EXPECT_EQ(configuration()["persistent"], true);
  bench.fake.answer("POST", "/api/token", tokenAnswer("access-2", std::string("refresh-2")));
  EXPECT_EQ(bench.value({{"action", "devices"}}).count("value"), 1u);
  EXPECT_EQ(bench.fake.requests("POST", "/api/token").back().form().at("refresh_token"), "refresh-1");
  EXPECT_EQ(account(), first);
  EXPECT_EQ(storedToken(first), "refresh-2");

  // A new sign-in moves to a new item; the old one goes.
  bench.fake.answer("POST", "/api/token", tokenAnswer("access-3", std::string("refresh-3")));
  json connect = SpotifyBench::connectMessage();
  connect["editAccess"] = "true";
  EXPECT_EQ(bench.signIn(connect)["value"]["persistent"], true);
  const std::string second = account();
  EXPECT_NE(second, first);
  EXPECT_EQ(storedAccounts(), std::vector<std::string>{second});
  EXPECT_EQ(storedToken(second), "refresh-3");

  EXPECT_EQ(bench.value({{"action", "disconnect"}}), (json{{"value", {{"removed", true}}}}));
  EXPECT_TRUE(storedAccounts().empty());
  bench.make();
  EXPECT_EQ(configuration()["connected"], false);
  EXPECT_EQ(configuration()["restoreUnavailable"], false);
}

// Run by its own test entry, in a process whose session bus is nowhere.
TEST_F(KeyringSignIn, WithoutASecretServiceTheSignInLastsForThisRunOnly) {
  if (!platform::testing::noSecretService()) GTEST_SKIP() << "needs a process without a session bus";
  bench.fake.answer("POST", "/api/token", tokenAnswer("access-1", std::string("refresh-1"), 3600, std::string("streaming")));
  EXPECT_EQ(bench.signIn(SpotifyBench::connectMessage())["value"]["persistent"], false);
  EXPECT_EQ(account(), "");
  const json now = configuration();
  EXPECT_EQ(now["connected"], true);
  EXPECT_EQ(now["persistent"], false);
  EXPECT_EQ(bench.value({{"action", "devices"}}).count("value"), 1u) << "the token in memory serves this run";

  bench.make();
  const json next = configuration();
  EXPECT_EQ(next["connected"], false);
  EXPECT_EQ(next["restoreUnavailable"], false);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(bench.folder.path())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path());
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("refresh-1"), std::string::npos) << "never written in the clear: " << entry.path();
  }
}

}  // namespace
}  // namespace quillmere::spotify
