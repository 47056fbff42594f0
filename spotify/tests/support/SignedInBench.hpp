#pragma once

// A bench whose bridge has a saved sign-in that renews to a token with the
// given scope, for the tests of everything the Web API serves.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/SpotifyBench.hpp"

namespace quillmere::spotify::testing {

class SignedInTest : public ::testing::Test {
 protected:
  static constexpr const char* everything =
      "streaming user-read-playback-state user-modify-playback-state user-library-read user-read-recently-played "
      "user-top-read playlist-modify-public playlist-modify-private user-library-modify";

  void SetUp() override { signIn(everything); }
  // A new run of the program signed in with `scope`.
  void signIn(const std::string& scope) {
    bench.saveSignIn("refresh-0");
    bench.make();
    bench.fake.answerAlways("POST", "/api/token", tokenAnswer("access-1", std::nullopt, 3600, scope));
  }
  // The last request of that method and path.
  LoggedRequest last(const std::string& method, const std::string& path) {
    auto all = bench.fake.requests(method, path);
    return all.empty() ? LoggedRequest{} : all.back();
  }
  // Everything but the token endpoint.
  std::size_t apiRequests() const {
    std::size_t count = 0;
    for (const auto& request : bench.fake.requests())
      if (request.path.starts_with("/v1/")) ++count;
    return count;
  }

  SpotifyBench bench;
};

}  // namespace quillmere::spotify::testing
