#include "server/PlayerServer.hpp"

#include "platform/runtime/Uuid.hpp"
#include "server/FileResponse.hpp"
#include "server/HttpStatus.hpp"
#include "server/ResponseHead.hpp"
#include "server/Route.hpp"
#include "server/SampleStreams.hpp"
#include "server/SignInPage.hpp"
#include "server/TcpConnection.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <fcntl.h>
#include <future>
#include <mutex>

namespace quillmere::server {
namespace {

// Joins several lambdas into one visitor, so std::visit picks the call operator that matches the
// route's type.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Accept failures that say "not now" rather than "broken": out of descriptors
// or memory, or a peer that gave up while queued.
bool isTransientAcceptError(const std::error_code& error) {
  // The category is checked as well, because the same number in another category means a different
  // error.
  const int value = error.value();
  return error.category() == asio::error::get_system_category() &&
         (value == EMFILE || value == ENFILE || value == ENOBUFS || value == ENOMEM || value == ECONNABORTED ||
          value == EINTR || value == EAGAIN || value == EPROTO || value == EPERM);
}

}  // namespace

std::shared_ptr<PlayerServer> PlayerServer::create(platform::Runtime& runtime,
                                                   const std::filesystem::path& resourceDirectory,
                                                   asio::any_io_executor mainExecutor,
                                                   AuthorizationCallback authorizationCallback, std::uint16_t port,
                                                   ServerTiming timing) {
  // The constructor has to be public for make_shared, but its private Token leaves this function
  // as the way in. Shared ownership is required: weak_from_this would give an empty pointer
  // otherwise.
  return std::make_shared<PlayerServer>(Token{}, runtime, resourceDirectory, std::move(mainExecutor),
                                        std::move(authorizationCallback), port, timing);
}

// The page files are loaded in the initialiser list, before the listener is opened, so an
// unreadable file throws without the port ever being taken.
PlayerServer::PlayerServer(Token, platform::Runtime& runtime, const std::filesystem::path& resourceDirectory,
                           asio::any_io_executor mainExecutor, AuthorizationCallback authorizationCallback,
                           std::uint16_t port, ServerTiming timing)
    : background_(runtime.background()),
      queue_(runtime.makeStrand()),
      spectrumQueue_(asio::make_strand(runtime.workers())),
      fileQueue_(runtime.workerExecutor()),
      mainExecutor_(std::move(mainExecutor)),
      timing_(timing),
      mediaRoot_("/library-" + platform::Uuid::random().lowerText()),
      folderMediaRoot_("/folders-" + platform::Uuid::random().lowerText()),
      authorizationCallback_(std::move(authorizationCallback)),
      assets_(PageFiles::load(resourceDirectory)) {
  using asio::ip::tcp;
  listener_ = std::make_shared<tcp::acceptor>(queue_);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  listener_->open(endpoint.protocol());
  ::fcntl(listener_->native_handle(), F_SETFD, FD_CLOEXEC);
  // Lets a restarted player bind again while the last run's connections sit in
  // TIME_WAIT. Never SO_REUSEPORT: a second process must not share the port.
  listener_->set_option(tcp::acceptor::reuse_address(true));
  listener_->bind(endpoint);
  // From here the kernel queues incoming connections; those that arrive before start wait in the
  // backlog until the accept loop picks them up.
  listener_->listen();
  port_ = listener_->local_endpoint().port();
  expectedHost_ = "127.0.0.1:" + std::to_string(port_);
  origin_ = "http://" + expectedHost_ + "/";
}

// The last reference may be dropped on any thread, while the listener belongs to the strand. The
// close is therefore posted, and the job holds the listener itself because the server is gone by
// the time it runs.
PlayerServer::~PlayerServer() {
  asio::post(queue_, [listener = listener_] {
    std::error_code ignored;
    listener->close(ignored);
  });
}

void PlayerServer::start(StateChanged stateChanged) {
  asio::post(queue_, [weak = weak_from_this(), listener = listener_, queue = queue_, limit = timing_.requestHeadLimit,
                      stateChanged = std::move(stateChanged)] {
    // A stop that ran before this job has closed the listener; then no loop starts and "ready" is
    // not reported.
    if (!listener->is_open()) return;
    asio::co_spawn(queue, acceptConnections(weak, listener, queue, limit, stateChanged), asio::detached);
    if (stateChanged) stateChanged(ListenerState::ready, {});
  });
}

// Closing the listener ends a pending accept with operation_aborted, which finishes the accept
// loop. Open connections have sockets of their own and are not touched.
void PlayerServer::stop() {
  runOnQueue([this] {
    std::error_code ignored;
    listener_->close(ignored);
  });
}

// Static, with its parameters taken by value, so the suspended coroutine owns what it uses and
// does not depend on the server object. It runs on the listener's strand, where the listener is
// also closed.
asio::awaitable<void> PlayerServer::acceptConnections(std::weak_ptr<PlayerServer> weak,
                                                      std::shared_ptr<asio::ip::tcp::acceptor> acceptor,
                                                      platform::BackgroundStrand queue,
                                                      std::chrono::steady_clock::duration headLimit,
                                                      StateChanged stateChanged) {
  while (acceptor->is_open()) {
    // Each connection reads and answers on a strand of its own: one strand for
    // all of them made every accept, read and close wait in a single line.
    auto own = asio::make_strand(queue.get_inner_executor());
    asio::ip::tcp::socket socket(own);
    std::error_code error;
    co_await acceptor->async_accept(socket, asio::redirect_error(asio::use_awaitable, error));
    // The listener may have been closed during the wait, so it is checked again before the result
    // is used.
    if (!acceptor->is_open() || error == asio::error::operation_aborted) co_return;
    if (error) {
      if (!isTransientAcceptError(error)) {
        if (stateChanged) stateChanged(ListenerState::failed, error);
        co_return;
      }
      // Out of descriptors: retrying at once would spin; a short pause lets
      // finishing answers give some back.
      asio::steady_timer pause(queue, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
      continue;
    }
    if (weak.expired()) co_return;
    auto connection = std::make_shared<TcpConnection>(std::move(socket));
    // The coroutine runs on the same strand as its socket, so the loop can go straight back to
    // accepting.
    asio::co_spawn(own, serveConnection(weak, std::move(connection), headLimit), asio::detached);
  }
}

// The server is locked only once the head has arrived: a client that is slow to send does not
// prolong its life. The lock then holds for the whole of respond, which uses this directly.
asio::awaitable<void> PlayerServer::serveConnection(std::weak_ptr<PlayerServer> weak,
                                                    std::shared_ptr<TcpConnection> connection,
                                                    std::chrono::steady_clock::duration headLimit) {
  const auto head = co_await connection->receiveHead(headLimit);
  if (!head) co_return;
  if (const auto server = weak.lock())
    server->respond(connection, *head);
  else
    connection->close();
}

void PlayerServer::respond(const std::shared_ptr<TcpConnection>& connection, const std::string& head) {
  const RouteTable table{
      expectedHost_,
      origin_,
      mediaRoot_,
      folderMediaRoot_,
      [this](std::string_view path) { return mediaFile(path); },
      [this](std::string_view name) { return assets_->find(name) != nullptr; },
  };
  auto route = routeRequest(RequestHead::parse(head), table);
  std::visit(
      Overloaded{
          [&](ErrorRoute& error) { connection->sendFinal(emptyResponseHead(error.status)); },
          [&](PageRoute& page) {
            const PageFile* file = assets_->find(page.name);
            std::string answer = responseHead(status::ok, file->contentType, file->data.size());
            connection->sendFinal(std::move(answer), page.headOnly ? std::string_view() : file->data, assets_);
          },
          [&](SignInRoute& signIn) {
            asio::post(mainExecutor_, [weak = weak_from_this(), connection, signIn = std::move(signIn)] {
              const auto server = weak.lock();
              if (!server) {
                connection->close();
                return;
              }
              const bool accepted = server->authorizationCallback_ && server->authorizationCallback_(signIn.callbackUrl);
              const SignInPage page = SignInPage::make(signIn.tidal, accepted);
              std::string answer =
                  responseHead(page.status, SignInPage::contentType, page.body.size(), SignInPage::extraHeaders());
              connection->sendFinal(answer.append(page.body));
            });
          },
          [&](MediaRoute& media) {
            FileRequest request{std::move(media.file), std::move(media.contentType), std::move(media.range),
                                media.headOnly, {}};
            asio::post(fileQueue_, [weak = weak_from_this(), connection, request = std::move(request),
                                    context = streamContext()]() mutable {
              if (weak.expired())
                connection->close();
              else
                sendFile(connection, std::move(request), context);
            });
          },
          [&](GaplessPcmRoute& pcm) {
            asio::post(fileQueue_, [connection, file = std::move(pcm.file), context = streamContext()] {
              sendGaplessPCM(connection, file, context);
            });
          },
          [&](PcmWindowRoute& pcm) {
            asio::post(fileQueue_, [connection, file = std::move(pcm.file), window = pcm.window, context = streamContext()] {
              sendPcmWindow(connection, file, window, context);
            });
          },
          [&](SpectrumRoute& spectrum) {
            asio::post(spectrumQueue_, [connection, file = std::move(spectrum.file), seconds = spectrum.seconds,
                                        context = streamContext()] { sendSpectrum(connection, file, seconds, context); });
          },
      },
      route);
}

// Returns a copy of the path, so the result stays valid after the lock is released and the maps
// change. The key is built before locking to keep the locked part short.
std::optional<std::filesystem::path> PlayerServer::mediaFile(std::string_view path) const {
  const std::string key(path);
  const std::shared_lock lock(mapsMutex_);
  if (const auto found = mediaFiles_.find(key); found != mediaFiles_.end()) return found->second;
  if (const auto found = folderMedia_.find(key); found != folderMedia_.end()) return found->second;
  return std::nullopt;
}

void PlayerServer::setMediaFiles(MediaMap files) {
  runOnQueue([&] {
    // The strand already orders the writers; the exclusive lock keeps out routing, which reads
    // from other threads.
    const std::unique_lock lock(mapsMutex_);
    mediaFiles_.swap(files);
  });
  // `files` now holds the old map (100,000 entries for a large library); it is
  // freed here on the caller's thread, so neither routing nor the strand waits.
}

void PlayerServer::addFolderMedia(const MediaMap& files) {
  runOnQueue([&] {
    // The lock covers the whole batch, so a lookup sees either none of the new entries or all of
    // them.
    const std::unique_lock lock(mapsMutex_);
    for (const auto& [path, file] : files) folderMedia_.insert_or_assign(path, file);
  });
}

StreamContext PlayerServer::streamContext() const {
  return StreamContext{fileQueue_, spectrumQueue_, weak_from_this(), pcmDecoders_};
}

// Runs the work on the strand and returns when it is done. A call made from the strand itself runs
// it directly, since waiting there for a posted job would block the strand that has to run it.
void PlayerServer::runOnQueue(const std::function<void()>& work) {
  // Once the background context has stopped nothing else touches the maps, and
  // a posted job would never run: the caller would wait for ever.
  if (queue_.running_in_this_thread() || background_.stopped()) {
    work();
    return;
  }
  std::promise<void> done;
  // Capturing by reference works because this frame stays in place until the promise is fulfilled;
  // the callers' lambdas rely on the same wait.
  asio::post(queue_, [&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace quillmere::server
