#pragma once

#include "platform/runtime/Runtime.hpp"
#include "server/PlayerServer.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <filesystem>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::server::testing {

// A folder under the system's temporary folder, removed with everything in it.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  const std::filesystem::path& path() const { return path_; }
  // Writes `bytes` to the relative `name`, creating folders as needed.
  std::filesystem::path write(const std::string& name, const std::string& bytes) const;

 private:
  std::filesystem::path path_;
};

// One HTTP answer as a client reads it up to the server's close.
struct Reply {
  bool answered = false;  // false: the server closed without a byte
  std::string statusLine;
  std::vector<std::string> headLines;  // after the status line, in order
  std::string body;

  std::optional<std::string> header(const std::string& name) const;
};

// Sends `request` on a fresh connection and reads until the server closes.
Reply exchange(std::uint16_t port, const std::string& request);
// A request with the Host the test server expects and the given extra lines.
std::string requestText(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::vector<std::string>& lines = {});
// A blocking client socket connected to the server; -1 on failure.
int connectTo(std::uint16_t port);
// Reads until the peer closes or `timeoutMs` passes; nothing on timeout.
std::optional<std::string> readToClose(int fd, int timeoutMs);

// Open descriptors of this process.
std::size_t openDescriptorCount();
// What each open descriptor refers to, one a line, for failure messages.
std::string openDescriptorList();

// A server on a free loopback port over a page folder whose 32 files hold their
// own names, with a "main thread" running on a thread of its own, and an
// authorization callback that records URLs and answers `acceptSignIn`.
class TestServer {
 public:
  explicit TestServer(ServerTiming timing = {});
  ~TestServer();

  PlayerServer& server() { return *server_; }
  // Drops the test's reference: the server is gone once its work lets go of it.
  void release() { server_.reset(); }
  std::shared_ptr<PlayerServer> shared() { return server_; }
  std::uint16_t port() const { return server_->port(); }
  Reply get(const std::string& target, const std::vector<std::string>& lines = {}, const std::string& method = "GET");
  const TemporaryFolder& folder() const { return folder_; }
  const std::filesystem::path& pages() const { return pages_; }

  std::vector<std::string> callbackUrls();
  std::atomic<bool> acceptSignIn{true};
  std::thread::id mainThreadId() const { return mainThread_.get_id(); }
  std::vector<bool> callbackOnMainThread();

 private:
  TemporaryFolder folder_;
  std::filesystem::path pages_;
  platform::Runtime runtime_;
  asio::io_context main_;
  asio::executor_work_guard<asio::io_context::executor_type> mainGuard_;
  std::thread mainThread_;
  std::mutex mutex_;
  std::vector<std::string> urls_;
  std::vector<bool> onMain_;
  std::shared_ptr<PlayerServer> server_;
};

// Writes the 32 page files (each holding its own name) into `folder`.
void writePageFiles(const std::filesystem::path& folder);

}  // namespace quillmere::server::testing
