// quillmere-serve: the loopback page server alone, over a page folder, for
// working on the page in a browser and for benchmarks.
//
//   quillmere-serve [PLAYER_FOLDER] [--port N] [--media FILE...]
//   quillmere-serve --list-page-files
//
// Prints the origin, then one media URL and file per --media file, and runs
// until Ctrl-C or SIGTERM. --list-page-files prints the names of the page
// files the server reads, one a line (scripts make stand-in folders from it).
#include "platform/runtime/Runtime.hpp"
#include "server/PlayerServer.hpp"

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include <charconv>
#include <cstdio>
#include <exception>
#include <string_view>
#include <vector>

using quillmere::server::PlayerServer;

int main(int argc, char** argv) {
  std::filesystem::path folder = QUILLMERE_DEFAULT_PLAYER_FOLDER;
  std::uint16_t port = PlayerServer::defaultPort;
  std::vector<std::filesystem::path> media;
  bool readingMedia = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--list-page-files") {
      for (const auto& entry : quillmere::server::PageFiles::table())
        std::printf("%.*s\n", static_cast<int>(entry.name.size()), entry.name.data());
      return 0;
    }
    if (arg == "--media") {
      readingMedia = true;
    } else if (arg == "--port" && i + 1 < argc) {
      const std::string_view value = argv[++i];
      if (std::from_chars(value.data(), value.data() + value.size(), port).ec != std::errc()) {
        std::fprintf(stderr, "quillmere-serve: bad port %s\n", argv[i]);
        return 2;
      }
      readingMedia = false;
    } else if (readingMedia) {
      media.push_back(std::filesystem::absolute(arg).lexically_normal());
    } else {
      folder = arg;
    }
  }

  try {
    quillmere::platform::Runtime runtime;
    asio::io_context main;
    auto server = PlayerServer::create(runtime, folder, main.get_executor(), [](const std::string& url) {
      std::printf("sign-in callback: %s (no sign-in pending here)\n", url.c_str());
      std::fflush(stdout);
      return false;
    }, port);

    PlayerServer::MediaMap files;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < media.size(); ++i) {
      std::string path = server->folderMediaRoot() + "/track/" + std::to_string(i + 1);
      files.emplace(path, media[i]);
      paths.push_back(std::move(path));
    }
    server->addFolderMedia(files);

    int exitCode = 0;
    server->start([&](PlayerServer::ListenerState state, std::error_code error) {
      if (state != PlayerServer::ListenerState::failed) return;
      std::fprintf(stderr, "quillmere-serve: listener failed: %s\n", error.message().c_str());
      exitCode = 1;
      main.stop();
    });
    std::printf("%s\n", server->origin().c_str());
    for (std::size_t i = 0; i < paths.size(); ++i)
      std::printf("http://127.0.0.1:%u%s %s\n", server->port(), paths[i].c_str(), media[i].c_str());
    std::fflush(stdout);

    asio::signal_set signals(main, SIGINT, SIGTERM);
    signals.async_wait([&](std::error_code, int) { main.stop(); });
    main.run();
    server->stop();
    server.reset();
    runtime.stop();
    return exitCode;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quillmere-serve: %s\n", error.what());
    return 1;
  }
}
