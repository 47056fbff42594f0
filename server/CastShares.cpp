// PlayerServer's Cast file shares: one listener per shared file on the local
// network address, serving that one path with the CORS lines receivers need.
#include "platform/runtime/Uuid.hpp"
#include "server/CastFailure.hpp"
#include "server/CastFileShare.hpp"
#include "server/FileResponse.hpp"
#include "server/HttpStatus.hpp"
#include "server/PlayerServer.hpp"
#include "server/RequestHead.hpp"
#include "server/ResponseHead.hpp"
#include "server/TcpConnection.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <curl/curl.h>
#include <fcntl.h>

#include <mutex>

namespace quillmere::server {
namespace {

// Added to the file answers, the OPTIONS reply and the 405; the 404 for a wrong path goes out
// without them.
const std::vector<std::string> corsLines = {
    "Access-Control-Allow-Origin: *",
    "Access-Control-Allow-Methods: GET, HEAD, OPTIONS",
    "Access-Control-Allow-Headers: Range",
    "Access-Control-Expose-Headers: Content-Range, Accept-Ranges",
    "Access-Control-Allow-Private-Network: true",
    "Cross-Origin-Resource-Policy: cross-origin",
};

constexpr const char* notReadySentence = "Quillmere couldn\u2019t open a local audio connection.";
constexpr const char* noAddressSentence = "This network address can\u2019t share audio with Chromecast.";

// A share's connection as the answer senders see it; closing it also takes it
// off the share's list of open connections.
class ShareConnection final : public Connection {
 public:
  ShareConnection(std::shared_ptr<TcpConnection> socket, std::weak_ptr<CastFileShare> share,
                  platform::BackgroundStrand queue)
      : socket_(std::move(socket)), share_(std::move(share)), queue_(std::move(queue)) {}

  void write(std::vector<asio::const_buffer> buffers, WriteDone done) override {
    socket_->write(std::move(buffers), std::move(done));
  }
  void close() override {
    socket_->close();
    // Posted, never run inline: stopCastShare closes connections while it walks the list.
    asio::post(queue_, [share = share_, key = static_cast<const Connection*>(this)] {
      // The key is only compared, never dereferenced, so it may outlive the connection. Erasing an
      // entry that stopCastShare has already cleared does nothing.
      if (auto alive = share.lock()) alive->connections.erase(key);
    });
  }

 private:
  std::shared_ptr<TcpConnection> socket_;
  // Weak because the share's map owns this connection: a strong pointer back would form a cycle,
  // and the share's destructor, which closes the listener, would not run.
  std::weak_ptr<CastFileShare> share_;
  platform::BackgroundStrand queue_;
};

// What one listener serves. It is built once and then shared as const by the listener's
// connections, so reading it needs no lock.
struct ShareTarget {
  std::string path;
  std::filesystem::path file;
  std::string type;
};

// Decides on the queue what the request gets. Empty answers are sent from here, while GET and HEAD
// move to the workers because sendFile does file work that would hold up the queue.
void respondToCast(const std::shared_ptr<Connection>& connection, const std::string& request,
                   const ShareTarget& target, CastFileShare& share, const StreamContext& context) {
  const RequestHead head = RequestHead::parse(request);
  if (head.requestLine.size() != 3 || head.requestLine[1] != target.path) {
    connection->sendFinal(emptyResponseHead(status::notFound));
    return;
  }
  const std::string& method = head.requestLine[0];
  // Answered before recordRequest, so a browser-style preflight alone does not make wasRequested()
  // true.
  if (method == "OPTIONS") {
    connection->sendFinal(emptyResponseHead(status::noContent, corsLines));
    return;
  }
  if (method != "GET" && method != "HEAD") {
    connection->sendFinal(emptyResponseHead(status::methodNotAllowed, corsLines));
    return;
  }
  // Recorded before the file is looked at, so the share counts as requested even when the answer
  // turns out to be a 404 or 416.
  share.recordRequest();
  FileRequest file{target.file, target.type, head.header("range"), method == "HEAD", corsLines};
  asio::post(context.workers, [connection, file = std::move(file), context]() mutable {
    // The server may have gone away between the post and this run; then the connection is closed
    // without an answer.
    if (context.owner.expired())
      connection->close();
    else
      sendFile(connection, std::move(file), context);
  });
}

// Reads one request head and answers it. Only weak pointers to the server and the share are held
// during the wait, so a slow peer keeps neither alive; both are locked again afterwards and the
// connection is dropped if either is gone.
asio::awaitable<void> serveShareConnection(std::weak_ptr<PlayerServer> weakServer, std::weak_ptr<CastFileShare> weakShare,
                                           std::shared_ptr<TcpConnection> socket, std::shared_ptr<Connection> tracked,
                                           std::shared_ptr<const ShareTarget> target) {
  std::chrono::steady_clock::duration limit{};
  if (auto server = weakServer.lock()) limit = server->timing().requestHeadLimit;
  const auto head = co_await socket->receiveHead(limit);
  const auto server = weakServer.lock();
  const auto share = weakShare.lock();
  if (!head || !server || !share) {
    // Closed through `tracked` rather than `socket`, which also takes it off the share's list and
    // frees its place under maxConnections.
    tracked->close();
    co_return;
  }
  respondToCast(tracked, *head, *target, *share, server->streamContext());
}

// Accepts on the queue until the listener closes. It owns the listener but holds the share weakly,
// so dropping the last outside reference to the share runs its destructor, which closes the
// listener and ends this loop.
asio::awaitable<void> acceptShareConnections(std::weak_ptr<PlayerServer> weakServer,
                                             std::weak_ptr<CastFileShare> weakShare,
                                             std::shared_ptr<asio::ip::tcp::acceptor> listener,
                                             platform::BackgroundStrand queue,
                                             std::shared_ptr<const ShareTarget> target) {
  while (listener->is_open()) {
    asio::ip::tcp::socket socket(queue);
    std::error_code error;
    co_await listener->async_accept(socket, asio::redirect_error(asio::use_awaitable, error));
    // An accept may succeed just as the listener is closed; that socket is dropped with the
    // coroutine.
    if (!listener->is_open() || error == asio::error::operation_aborted) co_return;
    if (error) {
      // Out of descriptors or a peer gone while queued: pause rather than spin.
      asio::steady_timer pause(queue, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
      continue;
    }
    // This strong reference ends with the iteration. Held across the next accept, it would keep an
    // abandoned share listening.
    const auto share = weakShare.lock();
    if (!share) {
      listener->close(error);
      co_return;
    }
    // Turned away without an answer, but the loop goes on: a full share takes new peers again once
    // a connection closes.
    if (weakServer.expired() || share->closed || share->connections.size() >= CastFileShare::maxConnections) {
      socket.close(error);
      continue;
    }
    auto tcp = std::make_shared<TcpConnection>(std::move(socket));
    auto tracked = std::make_shared<ShareConnection>(tcp, weakShare, queue);
    // Listed before its coroutine starts, so it counts towards the limit and stopCastShare can
    // close it while it still waits for a head.
    share->connections.emplace(tracked.get(), tracked);
    asio::co_spawn(queue, serveShareConnection(weakServer, weakShare, std::move(tcp), std::move(tracked), target),
                   asio::detached);
  }
}

// "/audio/<uuid>.<extension>", the extension lower-cased; bytes a URL path
// cannot carry as they are get percent-escaped.
std::string sharedPath(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
  // A fresh random id gives two shares of the same file different paths, and the file's own name
  // stays out of the URL.
  std::string path = "/audio/" + platform::Uuid::random().lowerText() + ".";
  static constexpr char hex[] = "0123456789ABCDEF";
  for (unsigned char c : extension) {
    // Only ASCII letters are lowered: "MP3" becomes "mp3", while bytes of other scripts are
    // escaped below unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
      path += static_cast<char>(c);
    } else {
      path += '%';
      // High half first, then low: a space, 0x20, becomes "%20". `c` is unsigned, so bytes from
      // 0x80 up still give an index from 0 to 15.
      path += hex[c >> 4];
      path += hex[c & 15];
    }
  }
  return path;
}

// The URL host: a dotted quad, or an IPv6 address in brackets without its zone.
std::string urlHost(const asio::ip::address& host) {
  if (host.is_v4()) return host.to_v4().to_string();
  auto v6 = host.to_v6();
  // A zone names an interface of this machine and means nothing to the receiver; to_string() would
  // append it after a "%".
  v6.scope_id(0);
  return "[" + v6.to_string() + "]";
}

// Owns a libcurl URL handle. part() copies the text out and frees libcurl's string, and answers
// nullopt on an error, which includes a part the URL does not have.
struct CurlUrl {
  CURLU* handle = curl_url();
  ~CurlUrl() { curl_url_cleanup(handle); }
  std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const {
    char* text = nullptr;
    if (curl_url_get(handle, which, &text, flags) != CURLUE_OK) return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
  }
};

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

// Maps one of this server's own track URLs back to its file; a URL with another scheme, host, port
// or path prefix gives nullopt.
std::optional<std::filesystem::path> PlayerServer::castSource(std::string_view url) {
  CurlUrl parsed;
  if (!parsed.handle || curl_url_set(parsed.handle, CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  // No default-port flag is passed, so a URL without an explicit port yields nullopt, which
  // compares unequal below and is refused.
  const auto port = parsed.part(CURLUPART_PORT);
  if (parsed.part(CURLUPART_SCHEME) != "http" || parsed.part(CURLUPART_HOST) != "127.0.0.1" ||
      port != std::to_string(port_))
    return std::nullopt;
  // Decoded before the prefix test, so the test and mediaFile see the same text.
  const auto path = parsed.part(CURLUPART_PATH, CURLU_URLDECODE);
  if (!path || !(startsWith(*path, mediaRoot_ + "/track/") || startsWith(*path, folderMediaRoot_ + "/track/")))
    return std::nullopt;
  return mediaFile(*path);
}

// Returns a listening share, or throws: what openCastShare threw, or a CastFailure when
// castShareReadyLimit passes first.
asio::awaitable<std::shared_ptr<CastFileShare>> PlayerServer::shareForCast(std::filesystem::path file, std::string type,
                                                                          asio::ip::address host) {
  // The opening and the time limit race; whichever decides first resumes the
  // caller, exactly once. The limit runs off the queue: a stalled queue is
  // what it guards against.
  struct Outcome {
    // Set to the far end of the clock so it does not fire by itself; cancelling it is the signal.
    explicit Outcome(platform::BackgroundStrand queue) : wake(queue, asio::steady_timer::time_point::max()) {}
    std::mutex mutex;
    bool decided = false;
    std::shared_ptr<CastFileShare> share;
    std::exception_ptr failure;
    asio::steady_timer wake;  // on the queue; cancelled to resume the caller

    // Stores a result only if none is stored yet and answers whether this one was taken. The mutex
    // is needed because the limit and the opening run on different executors.
    static bool decide(const std::shared_ptr<Outcome>& outcome, std::shared_ptr<CastFileShare> ready,
                       std::exception_ptr error) {
      {
        std::lock_guard lock(outcome->mutex);
        if (outcome->decided) return false;
        outcome->decided = true;
        outcome->share = std::move(ready);
        outcome->failure = std::move(error);
      }
      // Posted because a timer must not be used from two threads at once, and the limit calls this
      // from off the queue.
      asio::post(outcome->wake.get_executor(), [outcome] { outcome->wake.cancel(); });
      return true;
    }
  };
  auto outcome = std::make_shared<Outcome>(queue_);
  auto limit = std::make_shared<asio::steady_timer>(background_, timing_.castShareReadyLimit);
  limit->async_wait([outcome, limit](std::error_code error) {
    // Cancelling the limit also runs this handler, with an error, and must not count as a timeout.
    if (!error) Outcome::decide(outcome, nullptr, std::make_exception_ptr(CastFailure(notReadySentence)));
  });

  asio::post(queue_, [self = shared_from_this(), outcome, limit, file = std::move(file), type = std::move(type), host] {
    {
      std::lock_guard lock(outcome->mutex);
      // The limit passed while this waited in the queue; the caller already has its failure, so no
      // listener is opened.
      if (outcome->decided) return;
    }
    std::shared_ptr<CastFileShare> share;
    try {
      share = self->openCastShare(file, type, host);
    } catch (...) {
      limit->cancel();
      // Asio's open, bind and listen report failure by throwing; the exception is carried to the
      // caller instead of escaping into the queue's thread.
      Outcome::decide(outcome, nullptr, std::current_exception());
      return;
    }
    if (Outcome::decide(outcome, share, nullptr)) limit->cancel();
    // Too late: the caller has its failure, and the share closes as it is dropped.
  });

  // The check and the wait happen in one step on the queue, where the wake-up
  // is delivered, so a decision cannot slip in between them.
  co_await asio::post(queue_, asio::use_awaitable);
  bool decided;
  {
    std::lock_guard lock(outcome->mutex);
    decided = outcome->decided;
  }
  if (!decided) {
    // A cancelled wait reports operation_aborted, which is the normal wake-up here.
    std::error_code ignored;
    co_await outcome->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  std::lock_guard lock(outcome->mutex);
  if (outcome->failure) std::rethrow_exception(outcome->failure);
  co_return outcome->share;
}

// Binds a listener to `host` and starts its accept loop. Runs on the queue, since it sets up state
// that belongs there; errors leave as exceptions.
std::shared_ptr<CastFileShare> PlayerServer::openCastShare(const std::filesystem::path& file, const std::string& type,
                                                          const asio::ip::address& host) {
  using asio::ip::tcp;
  auto listener = std::make_shared<tcp::acceptor>(queue_);
  // Port 0 asks the system for a free port, read back below for the URL.
  const tcp::endpoint endpoint(host, 0);
  listener->open(endpoint.protocol());
  ::fcntl(listener->native_handle(), F_SETFD, FD_CLOEXEC);
  // Has to be set before bind; it keeps the listener to IPv6 peers.
  if (host.is_v6()) listener->set_option(asio::ip::v6_only(true));
  listener->bind(endpoint);
  listener->listen();

  auto target = std::make_shared<ShareTarget>(ShareTarget{sharedPath(file), file, type});
  auto share = std::make_shared<CastFileShare>(listener);
  const std::uint16_t port = listener->local_endpoint().port();
  if (port == 0) throw CastFailure(noAddressSentence);
  // Set before the share is handed out, so the bridge can read it without a lock.
  share->url = "http://" + urlHost(host) + ":" + std::to_string(port) + target->path;
  asio::co_spawn(queue_, acceptShareConnections(weak_from_this(), share, listener, queue_, std::move(target)),
                 asio::detached);
  return share;
}

// Ends the share and its open connections; null is ignored. The lambda borrows `share` by
// reference, so runOnQueue has to finish it before returning.
void PlayerServer::stopCastShare(const std::shared_ptr<CastFileShare>& share) {
  if (!share) return;
  runOnQueue([&] {
    // Makes the accept loop turn away a connection it had already taken when the listener closed.
    share->closed = true;
    std::error_code ignored;
    share->listener->close(ignored);
    for (auto& [identity, connection] : share->connections) connection->close();
    // Drops the list's owning references now; the erasures posted by close() then find nothing
    // left.
    share->connections.clear();
  });
}

}  // namespace quillmere::server
