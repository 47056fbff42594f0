#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/HttpClient.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/Runtime.hpp"
#include "platform/runtime/tests/RunToEnd.hpp"
#include "platform/store/UserDefaults.hpp"
#include "support/FakeTidalService.hpp"
#include "support/MemorySecretStore.hpp"
#include "tidal/TidalEnvironment.hpp"
#include "tidal/TidalError.hpp"

namespace quillmere::tidal::testing {

inline constexpr const char* imageHost = "images.tidal.test";
inline constexpr const char* signInClientID = "PublicSignInApp01";

// The TIDAL objects' world for one test: an io_context standing in for the
// main thread (run by the test thread), real HTTP clients, the fake services,
// defaults in a folder of their own, the secret store in memory, a manual
// clock and a browser that records what it was asked to open.
class TidalTestRig {
 public:
  TidalTestRig() {
    char pattern[] = "/tmp/qtidal-XXXXXX";
    folder = mkdtemp(pattern);
    defaults = std::make_shared<platform::UserDefaults>(folder);
  }
  ~TidalTestRig() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  TidalEnvironment environment() {
    TidalEnvironment environment;
    environment.main = main.get_executor();
    environment.bridgeHttp = std::make_shared<platform::HttpClient>(runtime.makeStrand());
    environment.accountHttp = std::make_shared<platform::HttpClient>(runtime.makeStrand());
    environment.defaults = defaults;
    environment.secrets = secrets;
    environment.clock = clock;
    environment.hosts.token = platform::Url::make(service.base());
    environment.hosts.login = platform::Url::make(service.base());
    environment.hosts.api = platform::Url::make(service.base());
    environment.hosts.imageHost = imageHost;
    environment.accountClientID = signInClientID;
    environment.openBrowser = [this](const std::string& url) {
      opened.push_back(url);
      return browserOpens;
    };
    environment.countryCode = [this] { return country; };
    return environment;
  }

  void runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
      main.restart();
      main.run_for(std::chrono::milliseconds(5));
    }
  }
  // Lets every task that can go on do so (answers already on their way).
  void settle() {
    for (int round = 0; round < 20; ++round) {
      main.restart();
      main.run_for(std::chrono::milliseconds(5));
    }
  }

  template <typename T>
  T await(asio::awaitable<T> work) {
    return quillmere::testing::runToEnd(main, std::move(work), [this](const auto& ended) { runUntil(ended); });
  }
  // The failure of an operation that must fail.
  template <typename T>
  std::exception_ptr failureOf(asio::awaitable<T> work) {
    try {
      await(std::move(work));
    } catch (...) {
      return std::current_exception();
    }
    ADD_FAILURE() << "the operation succeeded";
    return nullptr;
  }

  asio::io_context main;
  platform::Runtime runtime{1, 1};
  FakeTidalService service;
  std::filesystem::path folder;
  std::shared_ptr<platform::UserDefaults> defaults;
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::vector<std::string> opened;
  bool browserOpens = true;
  std::string country = "GB";
};

inline TidalErrorCode codeOf(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const TidalError& failure) {
    return failure.code();
  } catch (...) {
  }
  ADD_FAILURE() << "not a TidalError";
  return TidalErrorCode::unknown;
}

inline std::optional<LibraryErrorKind> libraryKindOf(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const LibraryError& failure) {
    return failure.kind();
  } catch (...) {
  }
  return std::nullopt;
}

// A token service answer.
inline FakeTidalService::Response tokenAnswer(const nlohmann::json& grant, int status = 200) {
  FakeTidalService::Response response;
  response.status = status;
  response.type = "application/json";
  response.body = grant.dump();
  return response;
}

inline FakeTidalService::Response documentAnswer(const nlohmann::json& document, int status = 200) {
  FakeTidalService::Response response;
  response.status = status;
  response.body = document.dump();
  return response;
}

}  // namespace quillmere::tidal::testing
