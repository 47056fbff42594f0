#include "corvane/tests/support/FakeReceiver.hpp"

#include "corvane/transport/tests/TlsTestServer.hpp"
#include "corvane/wire/CastNamespace.hpp"
#include "corvane/wire/FrameCodec.hpp"
#include "corvane/wire/JSONReader.hpp"
#include "corvane/wire/JSONWriter.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace corvane::testing {

namespace {

// The one application this receiver lists. LAUNCH starts it without looking at the id that was
// asked for.
const char* const mediaReceiverID = "CC1AD845";

// Returns nothing for a binary payload or for text that is not JSON. Such a message is still
// recorded, only without its json.
std::optional<JSONValue> parse(const CastMessage& message) {
  if (const auto* text = message.payload.text()) {
    try {
      return JSONReader::read(*text);
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

// One HTTP answer as a receiver reads it.
struct HttpAnswer {
  int status = 0;
  std::string contentRange;
  std::string body;
};

// "http://host:port/path" with the host as an address ("[...]" for IPv6).
struct HttpTarget {
  std::string host;
  std::uint16_t port = 80;
  std::string path = "/";
  static std::optional<HttpTarget> parse(const std::string& url) {
    const std::string scheme = "http://";
    if (url.rfind(scheme, 0) != 0) return std::nullopt;
    HttpTarget target;
    std::string rest = url.substr(scheme.size());
    const auto slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    if (slash != std::string::npos) target.path = rest.substr(slash);
    std::size_t colon = authority.rfind(':');
    if (!authority.empty() && authority[0] == '[') {
      const auto close = authority.find(']');
      if (close == std::string::npos) return std::nullopt;
      target.host = authority.substr(1, close - 1);
      colon = authority.find(':', close);
    } else {
      target.host = authority.substr(0, colon);
    }
    if (colon != std::string::npos) target.port = static_cast<std::uint16_t>(std::stoi(authority.substr(colon + 1)));
    return target;
  }
};

std::string lowered(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Gives an empty string when there is no JSON, no type, or a type that is not a string, so callers
// can compare without checking first.
std::string FakeReceiver::Received::type() const {
  if (json) {
    if (const auto* type = (*json)["type"]) return type->stringValue().value_or("");
  }
  return "";
}

// Work on the receiver's thread refers to it by plain pointer: the thread is joined
// before the receiver goes, and work still queued then is dropped with the context.
class FakeReceiver::Impl {
 public:
  using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

  // Coroutines and timers share ownership of a connection, so it outlives its removal from
  // connections_ until the last of them ends.
  struct Connection {
    Connection(int index, asio::ip::tcp::socket socket, asio::ssl::context& context)
        : index(index), stream(std::move(socket), context) {}
    int index;
    TlsStream stream;
    // Frames wait here because a TLS stream allows only one async_write at a time.
    std::deque<Bytes> outbox;
    // True from the moment a writeLoop is spawned until it ends, so there is at most one per
    // connection.
    bool writing = false;
    bool closed = false;
  };

  explicit Impl(const std::string& address)
      : guard_(io_.get_executor()),
        context_(asio::ssl::context::tls_server),
        acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address(address), 0)) {
    useSelfSignedCertificate(context_);
  }

  void start() {
    asio::co_spawn(io_, acceptLoop(this), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }

  // The thread must be joined before any member goes, because handlers and coroutines use a plain
  // pointer to this object. Closing is posted, since the sockets belong to the receiver's thread.
  void stop() {
    asio::post(io_, [self = this] {
      std::error_code ignored;
      self->acceptor_.close(ignored);
      for (auto& connection : self->connections_) self->closeConnection(*connection);
      self->connections_.clear();
    });
    // Without the guard the context may run out of work, and stop() ends run() even while reads
    // are pending.
    guard_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // Guarded by `mutex`: everything the test thread may read or change.
  mutable std::mutex mutex;
  std::vector<Received> received;
  int accepted = 0;
  int open = 0;
  bool refusing = false;
  bool silent = false;
  std::chrono::milliseconds replyDelay{0};
  std::optional<LoadRefusal> loadRefusal;
  std::optional<std::string> malformedReplyTo;
  std::set<std::string> unanswered;
  std::optional<std::pair<std::string, std::string>> replyTypeOverride;
  std::optional<std::chrono::milliseconds> launchLate;
  bool replacesSessions = false;
  bool running = false;
  int sessionCounter = 0;
  std::string sessionID;
  std::string transportID;
  std::optional<std::int64_t> mediaSessionID;
  std::int64_t mediaSessionCounter = 0;
  std::string playerState = "IDLE";
  double currentTime = 0;
  std::optional<JSONValue> media;
  double volume = 1;
  bool muted = false;
  std::optional<MediaFetch> mediaFetch;
  std::vector<Fetched> fetches;

  // Returns before the function has run, so a test has to wait for the effect. The function takes
  // the mutex itself if it needs the shared state.
  template <class Function>
  void onReceiverThread(Function function) {
    asio::post(io_, [self = this, function = std::move(function)]() mutable { function(*self); });
  }

  // The caller holds the mutex. Each launch gets new ids, so after a restart "session-2" and
  // "transport-2" replace the first pair and messages to "transport-1" are no longer answered.
  void launchLocked() {
    running = true;
    ++sessionCounter;
    sessionID = "session-" + std::to_string(sessionCounter);
    transportID = "transport-" + std::to_string(sessionCounter);
    mediaSessionID.reset();
    playerState = "IDLE";
    media.reset();
  }

  // What a new session tells every connection when sessions are replaced: a
  // RECEIVER_STATUS at once, and the replaced session's CLOSE after the reply
  // delay, as that application shuts down. Made with `mutex` held, sent on the
  // receiver's thread.
  struct SessionChange {
    Bytes status;
    std::optional<Bytes> close;
    std::chrono::milliseconds closeDelay{0};
  };

  std::optional<SessionChange> launchReplacingLocked() {
    std::optional<Bytes> close;
    if (replacesSessions && running) {
      close = frameOf(transportID, "*", CastNamespace::connection, JSONValue::object({{"type", "CLOSE"}}));
    }
    launchLocked();
    if (!replacesSessions) return std::nullopt;
    return SessionChange{statusBroadcastLocked(), std::move(close), replyDelay};
  }

  // An unsolicited RECEIVER_STATUS (request id 0), for every connection.
  Bytes statusBroadcastLocked() const {
    return frameOf("receiver-0", "*", CastNamespace::receiver,
                   JSONValue::object({{"type", "RECEIVER_STATUS"}, {"requestId", 0}, {"status", receiverStatusLocked(true)}}));
  }

  void announce(const SessionChange& change) {
    sendToAll(change.status);
    if (!change.close) return;
    for (auto& connection : connections_) reply(connection, change.closeDelay, *change.close);
  }

  // The caller holds the mutex. With listApplication false the list stays empty although the
  // application runs, which is how a late launch report is imitated.
  JSONValue receiverStatusLocked(bool listApplication) const {
    JSONValue::Object status;
    JSONValue::Array applications;
    if (running && listApplication) {
      applications.push_back(JSONValue::object({
          {"appId", mediaReceiverID},
          {"displayName", "Default Media Receiver"},
          {"sessionId", sessionID},
          {"transportId", transportID},
          {"statusText", "Ready To Cast"},
          {"isIdleScreen", false},
          {"namespaces", JSONValue::array({JSONValue::object({{"name", CastNamespace::media.rawValue()}})})},
      }));
    }
    status.emplace("applications", std::move(applications));
    status.emplace("volume", JSONValue::object({{"level", volume},
                                                {"muted", muted},
                                                {"controlType", "attenuation"},
                                                {"stepInterval", 0.05}}));
    return JSONValue(std::move(status));
  }

  // The caller holds the mutex. The list is empty without a media session. With withMedia false
  // the entry leaves out the media object, and the client has to keep the one it knows.
  JSONValue mediaStatusLocked(bool withMedia) const {
    JSONValue::Array list;
    if (mediaSessionID) {
      JSONValue::Object entry;
      entry.emplace("mediaSessionId", *mediaSessionID);
      entry.emplace("playbackRate", 1);
      entry.emplace("playerState", playerState);
      entry.emplace("currentTime", currentTime);
      entry.emplace("supportedMediaCommands", 12303);
      entry.emplace("volume", JSONValue::object({{"level", 1}, {"muted", false}}));
      if (playerState == "IDLE") entry.emplace("idleReason", "CANCELLED");
      if (withMedia && media) entry.emplace("media", *media);
      list.push_back(JSONValue(std::move(entry)));
    }
    return list;
  }

  static Bytes frameOf(const std::string& source, const std::string& destination, const CastNamespace& space,
                       const JSONValue& payload) {
    CastMessage message;
    message.sourceID = source;
    message.destinationID = destination;
    message.namespace_ = space.rawValue();
    message.payload = CastMessage::Payload::string(JSONWriter::write(payload));
    return FrameCodec::frame(message);
  }

  // For the receiver's thread only. Frames leave in the order queued, and those for a closed
  // connection are dropped. The flag is set before the spawn, so a second call made before the
  // loop first runs only adds to the queue.
  void send(const std::shared_ptr<Connection>& connection, Bytes bytes) {
    if (connection->closed) return;
    connection->outbox.push_back(std::move(bytes));
    if (connection->writing) return;
    connection->writing = true;
    asio::co_spawn(io_, writeLoop(connection), asio::detached);
  }

  void sendToAll(const Bytes& bytes) {
    for (auto& connection : connections_) send(connection, bytes);
  }

  // May be called repeatedly. Closing the socket makes a pending read or write finish with an
  // error, which ends its coroutine. Errors are ignored because the peer may already be gone.
  void closeConnection(Connection& connection) {
    if (connection.closed) return;
    connection.closed = true;
    std::error_code ignored;
    connection.stream.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    connection.stream.lowest_layer().close(ignored);
  }

  // Takes away the connections only: the acceptor and the application state stay, so a client can
  // reconnect and find its media session.
  void dropAll() {
    for (auto& connection : connections_) closeConnection(*connection);
    connections_.clear();
  }

  asio::io_context& io() { return io_; }

 private:
  // Runs until an accept fails, as it does when stop() closes the acceptor. Indexes start at 1 and
  // count refused connections as well.
  static asio::awaitable<void> acceptLoop(Impl* self) {
    int index = 0;
    for (;;) {
      std::error_code error;
      auto socket = co_await self->acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, error));
      if (error) co_return;
      ++index;
      bool refuse;
      {
        // The lock ends with this block, because a mutex must not stay held over a co_await: the
        // thread would go on to other work that locks it.
        std::lock_guard lock(self->mutex);
        ++self->accepted;
        refuse = self->refusing;
      }
      // A refused client sees its TCP connection open and then close before any TLS handshake.
      if (refuse) {
        socket.close(error);
        continue;
      }
      auto connection = std::make_shared<Connection>(index, std::move(socket), self->context_);
      self->connections_.push_back(connection);
      asio::co_spawn(self->io_, serve(self, connection), asio::detached);
    }
  }

  static asio::awaitable<void> writeLoop(std::shared_ptr<Connection> connection) {
    while (!connection->outbox.empty() && !connection->closed) {
      // Moved into the coroutine so that the bytes stay alive and in place until the write
      // completes, while send() adds to the queue.
      auto bytes = std::move(connection->outbox.front());
      connection->outbox.pop_front();
      std::error_code error;
      co_await asio::async_write(connection->stream, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, error));
      if (error) break;
    }
    connection->writing = false;
  }

  static asio::awaitable<void> serve(Impl* self, std::shared_ptr<Connection> connection) {
    std::error_code error;
    co_await connection->stream.async_handshake(asio::ssl::stream_base::server,
                                                asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
    {
      std::lock_guard lock(self->mutex);
      ++self->open;
    }
    // Frames are cut here by their own 4-byte length, apart from the library's decoder.
    Bytes buffer;
    std::array<std::uint8_t, 4096> chunk;
    while (!connection->closed) {
      const auto count = co_await connection->stream.async_read_some(asio::buffer(chunk),
                                                                     asio::redirect_error(asio::use_awaitable, error));
      if (error) break;
      buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + count);
      // One read may bring several frames or only part of one. The length is big-endian: 0, 0, 1,
      // 2 means 258, so the frame is complete at 262 bytes, and until then the bytes wait in the
      // buffer.
      while (buffer.size() >= 4) {
        const std::uint32_t length = (std::uint32_t(buffer[0]) << 24) | (std::uint32_t(buffer[1]) << 16) |
                                     (std::uint32_t(buffer[2]) << 8) | std::uint32_t(buffer[3]);
        if (buffer.size() < 4 + length) break;
        // The recorded frame keeps its length prefix; the message is parsed from the bytes after
        // it.
        Bytes frame(buffer.begin(), buffer.begin() + 4 + length);
        buffer.erase(buffer.begin(), buffer.begin() + 4 + length);
        CastMessage message = CastMessage::fromSerialized(ByteView(frame.data() + 4, length));
        self->handle(connection, std::move(message), std::move(frame));
      }
    }
    {
      std::lock_guard lock(self->mutex);
      --self->open;
    }
    self->closeConnection(*connection);
    // Finds nothing if dropAll() has already emptied the list, which is fine.
    std::erase(self->connections_, connection);
  }

  // The bytes are built before the wait, so a delayed answer shows the state at the time of the
  // request, not at the time of sending.
  void reply(const std::shared_ptr<Connection>& connection, std::chrono::milliseconds delay, Bytes bytes) {
    if (delay.count() == 0) {
      send(connection, std::move(bytes));
      return;
    }
    auto timer = std::make_shared<asio::steady_timer>(io_, delay);
    // The handler holds the timer, which would otherwise be destroyed here and cancel its own
    // wait.
    timer->async_wait([self = this, timer, connection, bytes = std::move(bytes)](std::error_code error) mutable {
      if (!error) self->send(connection, std::move(bytes));
    });
  }

  void handle(const std::shared_ptr<Connection>& connection, CastMessage message, Bytes frame) {
    auto json = parse(message);
    Received record{connection->index, message, std::move(frame), json};
    const auto type = record.type();
    std::unique_lock lock(mutex);
    received.push_back(std::move(record));
    if (silent) return;
    const auto space = CastNamespace(message.namespace_);
    const auto sender = message.sourceID;
    if (space == CastNamespace::heartbeat) {
      if (type == "PING") send(connection, frameOf(message.destinationID, sender, space, JSONValue::object({{"type", "PONG"}})));
      return;
    }
    if (space == CastNamespace::connection || !json) return;
    const auto id = (*json)["requestId"] ? (*json)["requestId"]->intValue().value_or(0) : 0;
    if (unanswered.contains(type)) return;
    const auto delay = replyDelay;
    if (replyTypeOverride && replyTypeOverride->first == type) {
      const auto source = space == CastNamespace::media ? message.destinationID : std::string("receiver-0");
      send(connection, frameOf(source, sender, space,
                               JSONValue::object({{"type", replyTypeOverride->second}, {"requestId", id}})));
      return;
    }
    if (malformedReplyTo == type) {
      // A frame whose body is not a CastMessage: field 1 with an impossible wire type.
      send(connection, Bytes{0, 0, 0, 3, 0x0F, 0xFF, 0xFF});
      return;
    }
    if (space == CastNamespace::receiver) {
      auto status = [&](std::int64_t requestId, bool listApplication = true) {
        return frameOf("receiver-0", sender, CastNamespace::receiver,
                       JSONValue::object({{"type", "RECEIVER_STATUS"},
                                          {"requestId", requestId},
                                          {"status", receiverStatusLocked(listApplication)}}));
      };
      if (type == "GET_STATUS") {
        reply(connection, delay, status(id));
      } else if (type == "LAUNCH") {
        const auto change = launchReplacingLocked();
        if (launchLate) {
          reply(connection, delay, status(id, false));
          reply(connection, delay + *launchLate, status(0));
        } else {
          reply(connection, delay, status(id));
        }
        if (change) announce(*change);
      } else if (type == "STOP") {
        running = false;
        mediaSessionID.reset();
        reply(connection, delay, status(id));
      } else if (type == "SET_VOLUME") {
        if (const auto* volumeJSON = (*json)["volume"]) {
          if (const auto* level = (*volumeJSON)["level"]) volume = level->doubleValue().value_or(volume);
          if (const auto* flag = (*volumeJSON)["muted"]) muted = flag->boolValue().value_or(muted);
        }
        reply(connection, delay, status(id));
      }
      return;
    }
    if (space == CastNamespace::media && running && message.destinationID == transportID) {
      auto mediaReply = [&](bool withMedia) {
        return frameOf(transportID, sender, CastNamespace::media,
                       JSONValue::object({{"type", "MEDIA_STATUS"}, {"requestId", id}, {"status", mediaStatusLocked(withMedia)}}));
      };
      if (type == "LOAD") {
        if (loadRefusal) {
          JSONValue::Object failed{{"type", JSONValue("LOAD_FAILED")}, {"requestId", JSONValue(id)}};
          if (loadRefusal->reason) failed.emplace("reason", *loadRefusal->reason);
          if (loadRefusal->detailedErrorCode) failed.emplace("detailedErrorCode", *loadRefusal->detailedErrorCode);
          reply(connection, delay, frameOf(transportID, sender, space, JSONValue(std::move(failed))));
          return;
        }
        const auto* start = (*json)["currentTime"];
        const auto* autoplay = (*json)["autoplay"];
        const bool plays = !(autoplay && autoplay->boolValue() == false);
        if (mediaFetch && !mediaFetch->neverFetches && (*json)["media"]) {
          JSONValue requested = *(*json)["media"];
          const auto* type = requested["contentType"];
          const bool refused = type && mediaFetch->refusedTypes.contains(type->stringValue().value_or(""));
          asio::co_spawn(io_,
                         fetchThenAnswer(this, connection, sender, id, std::move(requested), refused, plays,
                                         start ? start->doubleValue().value_or(0) : 0),
                         asio::detached);
          return;
        }
        mediaSessionID = ++mediaSessionCounter;
        media = (*json)["media"] ? std::optional<JSONValue>(*(*json)["media"]) : std::nullopt;
        currentTime = start ? start->doubleValue().value_or(0) : 0;
        playerState = plays ? "PLAYING" : "PAUSED";
        if (mediaFetch && mediaFetch->neverFetches) playerState = "BUFFERING";
        reply(connection, delay, mediaReply(true));
      } else if (type == "GET_STATUS") {
        reply(connection, delay, mediaReply(true));
      } else if (mediaSessionID && (*json)["mediaSessionId"] &&
                 (*json)["mediaSessionId"]->intValue() == mediaSessionID) {
        if (type == "PLAY") playerState = "PLAYING";
        if (type == "PAUSE") playerState = "PAUSED";
        if (type == "STOP") playerState = "IDLE";
        if (type == "SEEK") currentTime = (*json)["currentTime"] ? (*json)["currentTime"]->doubleValue().value_or(0) : 0;
        reply(connection, delay, mediaReply(false));
      } else {
        reply(connection, delay,
              frameOf(transportID, sender, space, JSONValue::object({{"type", "INVALID_REQUEST"}, {"requestId", id}, {"reason", "INVALID_MEDIA_SESSION_ID"}})));
      }
    }
  }

  // One ranged GET, given up after a while as a player gives up on a stalled server.
  static asio::awaitable<std::optional<HttpAnswer>> rangeRequest(Impl* self, HttpTarget target, std::string range) {
    std::error_code error;
    const auto address = asio::ip::make_address(target.host, error);
    if (error) co_return std::nullopt;
    auto socket = std::make_shared<asio::ip::tcp::socket>(self->io_);
    asio::steady_timer limit(self->io_, std::chrono::seconds(15));
    limit.async_wait([socket](std::error_code expired) {
      std::error_code ignored;
      if (!expired) socket->close(ignored);
    });
    co_await socket->async_connect({address, target.port}, asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::nullopt;
    const std::string request = "GET " + target.path + " HTTP/1.1\r\nHost: " + target.host + ":" +
                                std::to_string(target.port) + "\r\nRange: " + range + "\r\nUser-Agent: FakeReceiver\r\n\r\n";
    co_await asio::async_write(*socket, asio::buffer(request), asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::nullopt;
    std::string raw;
    co_await asio::async_read(*socket, asio::dynamic_buffer(raw), asio::redirect_error(asio::use_awaitable, error));
    limit.cancel();
    if (error != asio::error::eof) co_return std::nullopt;
    const auto headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos || raw.size() < 12) co_return std::nullopt;
    HttpAnswer answer;
    answer.status = std::atoi(raw.c_str() + 9);
    const std::string head = lowered(raw.substr(0, headEnd));
    if (const auto at = head.find("\r\ncontent-range: "); at != std::string::npos) {
      const auto start = at + 17;
      answer.contentRange = head.substr(start, head.find("\r\n", start) - start);
    }
    answer.body = raw.substr(headEnd + 4);
    co_return answer;
  }

  // Reads the whole content in ranges, as players do: a first small range
  // tells the length, the rest follows in larger ones.
  static asio::awaitable<bool> fetchContent(Impl* self, const std::string& url, Fetched& record) {
    const auto target = HttpTarget::parse(url);
    if (!target) co_return false;
    std::uint64_t next = 0, total = 0;
    std::uint64_t size = 65536;
    do {
      const std::string range = "bytes=" + std::to_string(next) + "-" + std::to_string(next + size - 1);
      record.ranges.push_back(range);
      auto asking = rangeRequest(self, *target, range);
      const auto answer = co_await std::move(asking);
      if (!answer || answer->status != 206) co_return false;
      unsigned long long first = 0, last = 0, length = 0;
      if (std::sscanf(answer->contentRange.c_str(), "bytes %llu-%llu/%llu", &first, &last, &length) != 3 ||
          first != next || answer->body.size() != last - first + 1)
        co_return false;
      total = length;
      record.body.insert(record.body.end(), answer->body.begin(), answer->body.end());
      next = last + 1;
      size = 1 << 20;
    } while (next < total);
    record.complete = true;
    co_return true;
  }

  static asio::awaitable<void> fetchThenAnswer(Impl* self, std::shared_ptr<Connection> connection,
                                               std::string sender, std::int64_t requestId, JSONValue media,
                                               bool refused, bool autoplay, double start) {
    const auto* urlJSON = media["contentUrl"] ? media["contentUrl"] : media["contentId"];
    const std::string url = urlJSON ? urlJSON->stringValue().value_or("") : "";
    Fetched record;
    record.url = url;
    auto fetching = fetchContent(self, url, record);
    const bool fetched = co_await std::move(fetching);
    std::lock_guard lock(self->mutex);
    self->fetches.push_back(record);
    const auto space = CastNamespace::media;
    if (!fetched || refused) {
      self->send(connection,
                 frameOf(self->transportID, sender, space,
                         JSONValue::object({{"type", "LOAD_FAILED"},
                                            {"requestId", requestId},
                                            {"detailedErrorCode", fetched ? unsupportedMediaError : networkError}})));
      co_return;
    }
    self->mediaSessionID = ++self->mediaSessionCounter;
    self->media = std::move(media);
    self->currentTime = start;
    self->playerState = autoplay ? "PLAYING" : "PAUSED";
    self->send(connection, frameOf(self->transportID, sender, space,
                                   JSONValue::object({{"type", "MEDIA_STATUS"},
                                                      {"requestId", requestId},
                                                      {"status", self->mediaStatusLocked(true)}})));
  }

  // Goes after the I/O objects below: dropping its queued work releases the connections.
  asio::io_context io_;
  // Keeps run() from returning while no work is pending; stop() releases it.
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::ssl::context context_;
  asio::ip::tcp::acceptor acceptor_;
  // Started by start() and not by the constructor, so the members declared after it exist before
  // the thread uses them.
  std::thread thread_;
  // Only on the receiver's thread.
  std::vector<std::shared_ptr<Connection>> connections_;
};

FakeReceiver::FakeReceiver(const std::string& address) : impl_(std::make_shared<Impl>(address)), address_(address) {
  port_ = impl_->port();
  impl_->start();
}

FakeReceiver::~FakeReceiver() { impl_->stop(); }

CastDevice FakeReceiver::device() const { return CastDevice::fromHost(address_, port_, "Fake Receiver"); }

// Returns a copy, so the caller can go through it while the receiver records more.
std::vector<FakeReceiver::Received> FakeReceiver::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

// Skips heartbeats, which arrive on a timer and could otherwise hide the request a test has just
// sent.
std::optional<FakeReceiver::Received> FakeReceiver::lastMessage() const {
  std::lock_guard lock(impl_->mutex);
  for (auto record = impl_->received.rbegin(); record != impl_->received.rend(); ++record) {
    if (record->message.namespace_ != CastNamespace::heartbeat.rawValue()) return *record;
  }
  return std::nullopt;
}

// One line per message, as in "receiver-0 GET_STATUS". Heartbeats are left out because their
// number depends on timing.
std::vector<std::string> FakeReceiver::log() const {
  std::vector<std::string> lines;
  for (const auto& record : received()) {
    if (record.message.namespace_ == CastNamespace::heartbeat.rawValue()) continue;
    lines.push_back(record.message.destinationID + " " + record.type());
  }
  return lines;
}

void FakeReceiver::clearLog() {
  std::lock_guard lock(impl_->mutex);
  impl_->received.clear();
}

// Blocks the calling thread and tests the condition every 2 ms. The condition is tested before the
// deadline, so one that already holds succeeds even with a limit of zero. The caller must not hold
// the mutex, which conditions such as countOf() take.
bool FakeReceiver::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Includes heartbeats, unlike log(), so "PING" can be counted. Each comparison adds 0 or 1.
std::size_t FakeReceiver::countOf(const std::string& type) const {
  std::lock_guard lock(impl_->mutex);
  std::size_t seen = 0;
  for (const auto& record : impl_->received) seen += record.type() == type;
  return seen;
}

bool FakeReceiver::waitForType(const std::string& type, std::size_t count, std::chrono::milliseconds limit) const {
  return waitUntil([&] { return countOf(type) >= count; }, limit);
}

int FakeReceiver::acceptedCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

int FakeReceiver::openConnectionCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->open;
}

// Applies to connections accepted from now on; open ones continue.
void FakeReceiver::setRefusing(bool refusing) {
  std::lock_guard lock(impl_->mutex);
  impl_->refusing = refusing;
}

void FakeReceiver::setSilent(bool silent) {
  std::lock_guard lock(impl_->mutex);
  impl_->silent = silent;
}

// Answers already waiting on a timer keep the delay they started with.
void FakeReceiver::setReplyDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mutex);
  impl_->replyDelay = delay;
}

void FakeReceiver::setLoadRefusal(std::optional<LoadRefusal> refusal) {
  std::lock_guard lock(impl_->mutex);
  impl_->loadRefusal = std::move(refusal);
}

void FakeReceiver::setMalformedReplyTo(std::optional<std::string> type) {
  std::lock_guard lock(impl_->mutex);
  impl_->malformedReplyTo = std::move(type);
}

void FakeReceiver::setReplyTypeOverride(std::optional<std::pair<std::string, std::string>> override) {
  std::lock_guard lock(impl_->mutex);
  impl_->replyTypeOverride = std::move(override);
}

void FakeReceiver::setUnanswered(std::set<std::string> types) {
  std::lock_guard lock(impl_->mutex);
  impl_->unanswered = std::move(types);
}

void FakeReceiver::setLaunchReportedLate(std::optional<std::chrono::milliseconds> delay) {
  std::lock_guard lock(impl_->mutex);
  impl_->launchLate = delay;
}

void FakeReceiver::setMediaFetch(std::optional<MediaFetch> fetch) {
  std::lock_guard lock(impl_->mutex);
  impl_->mediaFetch = std::move(fetch);
}

std::vector<FakeReceiver::Fetched> FakeReceiver::fetched() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->fetches;
}

void FakeReceiver::setLaunchReplacesSession(bool replaces) {
  std::lock_guard lock(impl_->mutex);
  impl_->replacesSessions = replaces;
}

void FakeReceiver::startApplication() {
  std::lock_guard lock(impl_->mutex);
  auto change = impl_->launchReplacingLocked();
  if (change) impl_->onReceiverThread([change = std::move(*change)](Impl& self) { self.announce(change); });
}

bool FakeReceiver::applicationRunning() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->running;
}

// Still gives the last id after the application has stopped; it is empty before the first launch.
std::string FakeReceiver::transportID() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->transportID;
}

std::string FakeReceiver::sessionID() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->sessionID;
}

void FakeReceiver::announceStatus() {
  impl_->onReceiverThread([](Impl& self) {
    std::lock_guard lock(self.mutex);
    self.sendToAll(self.statusBroadcastLocked());
  });
}

void FakeReceiver::stopApplicationAsAnotherSender() {
  impl_->onReceiverThread([](Impl& self) {
    std::lock_guard lock(self.mutex);
    self.running = false;
    self.mediaSessionID.reset();
    self.sendToAll(self.statusBroadcastLocked());
  });
}

// Sent to all senders as a status without media and with request id 0. Without a loaded media
// session the status list is empty.
void FakeReceiver::pushMediaStatus(const std::string& playerState, double currentTime) {
  impl_->onReceiverThread([playerState, currentTime](Impl& self) {
    std::lock_guard lock(self.mutex);
    self.playerState = playerState;
    self.currentTime = currentTime;
    self.sendToAll(Impl::frameOf(self.transportID, "*", CastNamespace::media,
                                 JSONValue::object({{"type", "MEDIA_STATUS"},
                                                    {"requestId", 0},
                                                    {"status", self.mediaStatusLocked(false)}})));
  });
}

// Reaches only a client that calls itself "sender-0". It needs no lock, because it reads nothing
// the mutex guards.
void FakeReceiver::sendPlatformClose() {
  impl_->onReceiverThread([](Impl& self) {
    self.sendToAll(Impl::frameOf("receiver-0", "sender-0", CastNamespace::connection,
                                 JSONValue::object({{"type", "CLOSE"}})));
  });
}

// Clients get no CLOSE message, only the end of the socket.
void FakeReceiver::dropConnections() {
  impl_->onReceiverThread([](Impl& self) { self.dropAll(); });
}

// The bytes go out as given, with no length added, so a test can send broken or partial frames.
void FakeReceiver::sendRawToAll(Bytes bytes) {
  impl_->onReceiverThread([bytes = std::move(bytes)](Impl& self) { self.sendToAll(bytes); });
}

std::optional<std::int64_t> FakeReceiver::mediaSessionID() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->mediaSessionID;
}

std::string FakeReceiver::playerState() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->playerState;
}

double FakeReceiver::currentTime() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->currentTime;
}

double FakeReceiver::receiverVolume() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->volume;
}

bool FakeReceiver::receiverMuted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->muted;
}

}  // namespace corvane::testing
