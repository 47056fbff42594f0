/*
 * Lets asio do the waiting for libcurl's multi interface. curl reports through onSocket and
 * onTimer what it wants to wait for; when a socket is ready or the timer fires, act passes the
 * event back to curl and then collects finished transfers. Two maps hold the state: one Socket for
 * each descriptor curl wants watched, and one callback for each running transfer. Waiting handlers
 * hold the CurlMulti weakly, so a pending wait does not keep it alive.
 */
#include "platform/net/CurlMulti.hpp"

#include <poll.h>

#include <mutex>
#include <stdexcept>

namespace quillmere::platform {
namespace {

// If the start-up throws, call_once leaves the flag unset, so the next create() tries again.
void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("libcurl could not start.");
  });
}

// asio waits for readiness edges; curl may leave data in the socket after one
// call, so readiness is checked again before waiting for the next edge.
bool readyNow(curl_socket_t fd, bool forWriting) {
  pollfd entry{fd, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
  // For reading, a hang-up or error also counts as ready, so that curl gets to read the end of the
  // connection.
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & (forWriting ? POLLOUT : POLLIN | POLLHUP | POLLERR)) != 0;
}

}  // namespace

// The constructor is private, which rules out make_shared. The object must live in a shared_ptr,
// because its handlers are built from weak_from_this().
std::shared_ptr<CurlMulti> CurlMulti::create(BackgroundStrand strand) {
  initialiseCurlOnce();
  return std::shared_ptr<CurlMulti>(new CurlMulti(std::move(strand)));
}

// The timer is built from the member strand_, since the parameter has been moved from by then.
// This relies on strand_ being declared before timer_.
CurlMulti::CurlMulti(BackgroundStrand strand) : strand_(std::move(strand)), multi_(curl_multi_init()), timer_(strand_) {
  if (multi_ == nullptr) throw std::runtime_error("libcurl could not start.");
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlMulti::onSocket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlMulti::onTimer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

CurlMulti::~CurlMulti() {
  shutdown();
  curl_multi_cleanup(multi_);
}

// The callback is stored before curl sees the handle. If curl refuses, it is taken out of the map
// first and then called from inside add(), so callers must be ready for `done` before add()
// returns.
void CurlMulti::add(CURL* easy, Done done) {
  transfers_[easy] = std::move(done);
  if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
    auto callback = std::move(transfers_[easy]);
    transfers_.erase(easy);
    callback(CURLE_FAILED_INIT);
  }
}

void CurlMulti::remove(CURL* easy) {
  // A handle that is unknown or already finished is left alone, so a repeated remove does nothing.
  if (transfers_.erase(easy) != 0) curl_multi_remove_handle(multi_, easy);
}

void CurlMulti::shutdown() {
  while (!transfers_.empty()) remove(transfers_.begin()->first);
  // Handlers still waiting own their Socket and run later; `gone` makes them return without
  // calling curl.
  for (auto& [fd, socket] : sockets_) {
    socket->gone = true;
    socket->descriptor.release();
  }
  sockets_.clear();
  timer_.cancel();
}

int CurlMulti::onSocket(CURL*, curl_socket_t fd, int what, void* self, void*) {
  auto* multi = static_cast<CurlMulti*>(self);
  if (what == CURL_POLL_REMOVE)
    multi->forget(fd);
  else
    multi->watch(fd, what);
  return 0;
}

int CurlMulti::onTimer(CURLM*, long timeoutMs, void* self) {
  auto* multi = static_cast<CurlMulti*>(self);
  // A negative timeout is curl's way of saying that it needs no timer.
  if (timeoutMs < 0) {
    multi->timer_.cancel();
    return 0;
  }
  // Setting a new expiry cancels the earlier wait, so at most one timeout is pending.
  multi->timer_.expires_after(std::chrono::milliseconds(timeoutMs));
  // Run later, from the strand: curl must not be re-entered from this callback.
  multi->timer_.async_wait([weak = multi->weak_from_this()](const std::error_code& error) {
    if (error) return;
    if (auto strong = weak.lock()) strong->act(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

void CurlMulti::watch(curl_socket_t fd, int what) {
  auto& socket = sockets_[fd];
  if (!socket) {
    socket = std::make_shared<Socket>(strand_);
    std::error_code error;
    socket->descriptor.assign(fd, error);
    if (error) {
      sockets_.erase(fd);
      return;
    }
  }
  // Replaces the earlier interest. A wait already running for a direction is kept, and its handler
  // compares against this new value.
  socket->wanted = what;
  arm(fd, socket);
}

void CurlMulti::forget(curl_socket_t fd) {
  auto found = sockets_.find(fd);
  if (found == sockets_.end()) return;
  found->second->gone = true;
  // curl closes the socket itself; release() only stops watching it.
  found->second->descriptor.release();
  sockets_.erase(found);
}

void CurlMulti::arm(curl_socket_t fd, const std::shared_ptr<Socket>& socket) {
  // CURL_POLL_INOUT has both bits set and so starts both waits. The flags allow one wait at a time
  // for each direction.
  if ((socket->wanted & CURL_POLL_IN) && !socket->reading) wait(fd, socket, false);
  if ((socket->wanted & CURL_POLL_OUT) && !socket->writing) wait(fd, socket, true);
}

void CurlMulti::wait(curl_socket_t fd, const std::shared_ptr<Socket>& socket, bool forWriting) {
  (forWriting ? socket->writing : socket->reading) = true;
  // The handler carries the Socket as well as fd, because the system may reuse the number for
  // another connection; `gone` belongs to the old one.
  auto onReady = [weak = weak_from_this(), fd, socket, forWriting](const std::error_code& error) {
    (forWriting ? socket->writing : socket->reading) = false;
    auto strong = weak.lock();
    if (error || socket->gone || !strong) return;
    int direction = forWriting ? CURL_POLL_OUT : CURL_POLL_IN;
    if (socket->wanted & direction) strong->act(fd, forWriting ? CURL_CSELECT_OUT : CURL_CSELECT_IN);
    // act() may have led curl to drop this socket through forget(), so `gone` is checked again
    // before the next wait.
    if (!socket->gone) strong->arm(fd, socket);
  };
  if (readyNow(fd, forWriting)) {
    // Posted rather than called, so a socket that stays ready does not recurse through act, arm
    // and wait, and other work on the strand gets its turn.
    asio::post(strand_, [onReady]() mutable { onReady(std::error_code()); });
    return;
  }
  socket->descriptor.async_wait(forWriting ? asio::posix::stream_descriptor::wait_write
                                           : asio::posix::stream_descriptor::wait_read,
                                std::move(onReady));
}

void CurlMulti::act(curl_socket_t fd, int events) {
  int running = 0;
  curl_multi_socket_action(multi_, fd, events, &running);
  collectFinished();
}

// The handle and result are read out first, because removing the handle makes the message invalid.
// `done` comes last: by then curl and the map have let go of the handle, so the callback may free
// it or start another transfer.
void CurlMulti::collectFinished() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    CURLcode result = message->data.result;
    auto found = transfers_.find(easy);
    if (found == transfers_.end()) continue;
    auto done = std::move(found->second);
    transfers_.erase(found);
    curl_multi_remove_handle(multi_, easy);
    done(result);
  }
}

}  // namespace quillmere::platform
