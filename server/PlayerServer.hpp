#pragma once

#include "platform/runtime/Runtime.hpp"
#include "server/PageFiles.hpp"
#include "server/PcmDecoderCache.hpp"
#include "server/ServerTiming.hpp"
#include "server/StreamContext.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace quillmere::server {

class CastFileShare;
class TcpConnection;

// The HTTP/1.1 server on the loopback address that the player page, its media
// and the sign-in redirects reach. Every connection carries one request and
// closes after its answer.
//
// Threads: `queue()`, a strand on the runtime's background context, owns the
// listener and every change of the media maps. Each connection reads its head
// and is routed on a strand of its own, so connections never wait for each
// other; routing reads the maps under a shared lock that the changes take
// exclusively. File streaming runs on the runtime's worker pool, spectrum
// windows on a strand of that pool (one decode at a time, never on a network
// thread), the authorization callback on the main executor.
// Work that outlives a call holds the server weakly and closes its connection
// when the server is gone.
class PlayerServer : public std::enable_shared_from_this<PlayerServer> {
 public:
  // Decides a sign-in callback URL; called on the main executor.
  using AuthorizationCallback = std::function<bool(const std::string& url)>;
  // Request path (without query) to file; keys are matched byte for byte.
  using MediaMap = std::unordered_map<std::string, std::filesystem::path>;
  enum class ListenerState { ready, failed };
  using StateChanged = std::function<void(ListenerState, std::error_code)>;

  static constexpr std::uint16_t defaultPort = 41973;

  // Reads the 32 page files from `resourceDirectory` and binds the listener on
  // 127.0.0.1:`port` (0 picks a free port, for tests). Throws
  // std::filesystem::filesystem_error for the first unreadable page file and
  // std::system_error when the listener cannot be created. The runtime must
  // outlive the server.
  static std::shared_ptr<PlayerServer> create(platform::Runtime& runtime, const std::filesystem::path& resourceDirectory,
                                              asio::any_io_executor mainExecutor,
                                              AuthorizationCallback authorizationCallback,
                                              std::uint16_t port = defaultPort, ServerTiming timing = {});
  ~PlayerServer();
  PlayerServer(const PlayerServer&) = delete;
  PlayerServer& operator=(const PlayerServer&) = delete;

  // Starts accepting; `stateChanged` gets "ready" once, and "failed" if the
  // listener later breaks. Called once; the handler runs on `queue()`.
  void start(StateChanged stateChanged = {});
  // Stops accepting. Connections already open finish their answers.
  void stop();

  // "http://127.0.0.1:<port>/": the page's origin, and what its frames' URLs are compared with.
  const std::string& origin() const { return origin_; }
  std::string lyricsURL() const { return origin_ + "lyrics.html"; }
  std::uint16_t port() const { return port_; }
  // "/library-<uuid>" and "/folders-<uuid>", new at every launch so media
  // paths of an earlier run never resolve.
  const std::string& mediaRoot() const { return mediaRoot_; }
  const std::string& folderMediaRoot() const { return folderMediaRoot_; }

  // The library map becomes exactly `files`. Runs synchronously on `queue()`.
  void setMediaFiles(MediaMap files);
  // Adds `files` to the folder map, a given entry replacing one of the same
  // path; nothing is removed. Runs synchronously on `queue()`.
  void addFolderMedia(const MediaMap& files);

  // The file for a media path, library map first. Any thread.
  std::optional<std::filesystem::path> mediaFile(std::string_view path) const;

  // Cast file shares (CastShares.cpp). The file behind a player URL of a
  // library or folder-browser track, or nothing. Any thread.
  std::optional<std::filesystem::path> castSource(std::string_view url);
  // Opens a listener on `host`, any free port, serving `file` as `type` under
  // one fresh path; resumes once it is ready. Throws std::system_error when the
  // listener cannot be opened, CastFailure when it is not ready in time.
  asio::awaitable<std::shared_ptr<CastFileShare>> shareForCast(std::filesystem::path file, std::string type,
                                                               asio::ip::address host);
  // Closes the share's listener and its connections; waits for `queue()`.
  // Stopping a share twice is harmless.
  void stopCastShare(const std::shared_ptr<CastFileShare>& share);

  const platform::BackgroundStrand& queue() const { return queue_; }
  StreamContext streamContext() const;
  const ServerTiming& timing() const { return timing_; }

 private:
  struct Token {};

 public:
  PlayerServer(Token, platform::Runtime& runtime, const std::filesystem::path& resourceDirectory,
               asio::any_io_executor mainExecutor, AuthorizationCallback authorizationCallback, std::uint16_t port,
               ServerTiming timing);

 private:
  static asio::awaitable<void> acceptConnections(std::weak_ptr<PlayerServer> weak,
                                                 std::shared_ptr<asio::ip::tcp::acceptor> acceptor,
                                                 platform::BackgroundStrand queue,
                                                 std::chrono::steady_clock::duration headLimit,
                                                 StateChanged stateChanged);
  static asio::awaitable<void> serveConnection(std::weak_ptr<PlayerServer> weak,
                                               std::shared_ptr<TcpConnection> connection,
                                               std::chrono::steady_clock::duration headLimit);
  void respond(const std::shared_ptr<TcpConnection>& connection, const std::string& head);
  void runOnQueue(const std::function<void()>& work);
  std::shared_ptr<CastFileShare> openCastShare(const std::filesystem::path& file, const std::string& type,
                                               const asio::ip::address& host);

  asio::io_context& background_;
  platform::BackgroundStrand queue_;
  // A spectrum window decodes up to seconds of audio (after reading a whole MP3's
  // packets): on the worker pool, so the network threads never wait for it.
  asio::strand<asio::thread_pool::executor_type> spectrumQueue_;
  asio::thread_pool::executor_type fileQueue_;
  std::shared_ptr<PcmDecoderCache> pcmDecoders_ = std::make_shared<PcmDecoderCache>();
  asio::any_io_executor mainExecutor_;
  ServerTiming timing_;
  std::string mediaRoot_;
  std::string folderMediaRoot_;
  mutable std::shared_mutex mapsMutex_;  // readers: routing; writers: the two services, on `queue_`
  MediaMap mediaFiles_;
  MediaMap folderMedia_;
  AuthorizationCallback authorizationCallback_;
  std::shared_ptr<const PageFiles> assets_;
  std::shared_ptr<asio::ip::tcp::acceptor> listener_;
  std::uint16_t port_ = 0;
  std::string expectedHost_;
  std::string origin_;
};

}  // namespace quillmere::server
