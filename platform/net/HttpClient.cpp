/*
 * Sends HTTP requests through CurlMulti and gives the answer either whole or as a head followed by
 * a stream of body chunks. A request is posted to the strand, checked, turned into a curl handle
 * and stored under an id; curl's callbacks then fill the response or the stream. A transfer leaves
 * the map through take(), whether it finished, timed out or was cancelled, so its outcome is
 * delivered once. Delayed work names transfers by id, so it finds nothing if the transfer has
 * ended.
 */
#include "platform/net/HttpClient.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>

#include "platform/net/CurlMulti.hpp"
#include "platform/runtime/AnyCompletion.hpp"

namespace quillmere::platform {
namespace {

// Enough for any real redirect chain; more is a loop.
constexpr long maxRedirects = 10;
// A streamed body waiting for its reader; curl hands at most 16 KiB at a time, so
// this holds about 4 MiB before the transfer pauses until the reader catches up.
constexpr std::size_t maxBufferedChunks = 256;

using Clock = std::chrono::steady_clock;
using WholeCompletion = AnyCompletion<std::exception_ptr, HttpResponse>;
using HeadCompletion = AnyCompletion<std::exception_ptr, HttpStreamResponse>;

// "X-Id" passes, while an empty name, "X Id" and "X:Id" fail. The cast matters because isalnum is
// undefined for negative char values.
bool isToken(std::string_view text) {
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || extra.find(c) != std::string_view::npos;
  });
}

// Line ends are cut at the back only, so a bare "\r\n" becomes empty, which is how onHeader sees
// the end of a header block. The result points into the caller's text.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Other 3xx answers, such as 304, count as final.
bool isFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Header values go into the request verbatim: a line break would start a header
// (or a request) of the sender's choosing.
std::optional<std::string> refusal(const HttpRequest& request) {
  auto scheme = request.url.scheme();
  if (scheme != "http" && scheme != "https") return "only http and https URLs can be requested.";
  if (!isToken(request.method)) return "the method is not valid.";
  for (const auto& [name, value] : request.headers) {
    if (!isToken(name)) return fmt::format("the header name \"{}\" is not valid.", name);
    // The length 3 is given because the set contains a zero byte, at which a plain C string would
    // end.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return fmt::format("the value of the header {} contains a line break.", name);
  }
  return std::nullopt;
}

// `detail` is used for invalidRequest and connection and `limit` for tooLarge; callers pass empty
// values for the rest. The connection case leaves the switch for the last return.
HttpError makeError(HttpError::Kind kind, std::string_view detail, std::size_t limit) {
  switch (kind) {
    case HttpError::Kind::timeout:
      return HttpError(kind, "The request timed out.");
    case HttpError::Kind::tooLarge:
      return HttpError(kind, fmt::format("The response is larger than {} bytes.", limit));
    case HttpError::Kind::cancelled:
      return HttpError(kind, "The request was cancelled.");
    case HttpError::Kind::invalidRequest:
      return HttpError(kind, fmt::format("The request cannot be sent: {}", detail));
    case HttpError::Kind::connection:
      break;
  }
  return HttpError(kind, fmt::format("The connection failed: {}", detail));
}

HttpError::Kind kindOf(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::Kind::timeout;
    case CURLE_FILESIZE_EXCEEDED:
      return HttpError::Kind::tooLarge;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return HttpError::Kind::invalidRequest;
    // Everything else counts as a connection failure, including too many redirects. A stop asked
    // for by onBody does not get this far, since finished() looks at `failure` first.
    default:
      return HttpError::Kind::connection;
  }
}

}  // namespace

class HttpClient::Impl : public std::enable_shared_from_this<Impl> {
 public:
  explicit Impl(BackgroundStrand strand) : multi_(CurlMulti::create(std::move(strand))) {}

  // Reached without shutdown() only when the background context stopped first; the
  // readers still learn that their transfers did not end by themselves.
  ~Impl() {
    for (auto& [id, transfer] : transfers_) {
      // The handle is taken out of curl before the Transfer's destructor frees it.
      multi_->remove(transfer->easy);
      deliver(*transfer, makeError(HttpError::Kind::cancelled, {}, 0));
    }
  }

  const BackgroundStrand& strand() const { return multi_->strand(); }

  // On any thread: hands the request to the strand.
  template <typename Completion>
  void start(HttpRequest request, Completion completion) {
    // The id is drawn on the caller's thread, hence the atomic counter, and before a Transfer
    // exists, so that the cancel hook can already name it.
    auto id = nextId_++;
    completion.onCancel(CancelRequest{weak_from_this(), id});
    // The strong reference keeps the Impl alive until the request has begun.
    asio::post(strand(), [self = shared_from_this(), id, request = std::move(request),
                          completion = std::move(completion)]() mutable {
      self->begin(id, std::move(request), std::move(completion));
    });
  }

  void shutdown() {
    // Set before the loop so that a begin() still queued on the strand is refused in launch().
    // abort() erases the entry it is given, so taking the first one each time empties the map.
    shutDown_ = true;
    while (!transfers_.empty()) abort(transfers_.begin()->first, HttpError::Kind::cancelled);
    multi_->shutdown();
  }

 private:
  // One request and all that curl points into while it runs. begin() sets either `whole` or
  // `head`, and that choice decides how the answer is delivered; `chunks` exists once a streamed
  // head has been handed out. It stays in a unique_ptr because curl holds its address.
  struct Transfer {
    Transfer(std::uint64_t i, HttpRequest r, const BackgroundStrand& strand)
        : id(i), request(std::move(r)), idleTimer(strand) {}
    ~Transfer() {
      // The handle goes first, as curl keeps pointers to both lists instead of copying them.
      if (easy != nullptr) curl_easy_cleanup(easy);
      curl_slist_free_all(headerList);
      curl_slist_free_all(statusAliases);
    }

    const std::uint64_t id;
    HttpRequest request;
    Impl* owner = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    curl_slist* statusAliases = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};
    HttpResponse response;
    // Counted apart from response.body, which stays empty for a streamed answer.
    std::size_t received = 0;
    bool headDelivered = false;
    bool paused = false;  // the reader is behind: curl keeps the data until resume()
    std::optional<HttpError::Kind> failure;  // set by curl's callbacks, which cannot stop curl themselves
    asio::steady_timer idleTimer;
    Clock::time_point lastActivity = Clock::now();
    WholeCompletion whole;
    HeadCompletion head;
    std::optional<AsyncStream<Bytes>::Continuation> chunks;
  };

  // Holds the Impl weakly, so a waiting caller does not keep it alive. The kind of cancellation is
  // ignored: each one aborts the transfer.
  struct CancelRequest {
    std::weak_ptr<Impl> impl;
    std::uint64_t id;
    void operator()(asio::cancellation_type) const { abortLater(impl, id, HttpError::Kind::cancelled); }
  };

  // Can be called from any thread, since the abort itself runs on the strand. If the transfer has
  // ended by then, abort() finds no entry and does nothing.
  static void abortLater(const std::weak_ptr<Impl>& weak, std::uint64_t id, HttpError::Kind kind) {
    if (auto impl = weak.lock()) asio::post(impl->strand(), [impl, id, kind] { impl->abort(id, kind); });
  }

  void begin(std::uint64_t id, HttpRequest request, WholeCompletion completion) {
    auto transfer = std::make_unique<Transfer>(id, std::move(request), strand());
    transfer->whole = std::move(completion);
    launch(std::move(transfer));
  }

  void begin(std::uint64_t id, HttpRequest request, HeadCompletion completion) {
    auto transfer = std::make_unique<Transfer>(id, std::move(request), strand());
    transfer->head = std::move(completion);
    launch(std::move(transfer));
  }

  // Refused requests are answered here and never enter the map; the Transfer is freed on return.
  void launch(std::unique_ptr<Transfer> transfer) {
    if (shutDown_) return deliver(*transfer, makeError(HttpError::Kind::cancelled, {}, 0));
    if (auto reason = refusal(transfer->request))
      return deliver(*transfer, makeError(HttpError::Kind::invalidRequest, *reason, 0));
    transfer->owner = this;
    transfer->easy = curl_easy_init();
    if (transfer->easy == nullptr || !configure(*transfer))
      return deliver(*transfer, makeError(HttpError::Kind::invalidRequest, "libcurl refused the request.", 0));

    // The reference outlives the move, because moving the unique_ptr leaves the Transfer at its
    // address. The entry and the idle timer must be in place before add(), which may call back at
    // once with a failure; finished() then destroys the Transfer, so `added` must not be used
    // after that call.
    auto& added = *transfer;
    transfers_[added.id] = std::move(transfer);
    watchIdle(added);
    multi_->add(added.easy, [weak = weak_from_this(), id = added.id](CURLcode code) {
      if (auto impl = weak.lock()) impl->finished(id, code);
    });
  }

  // Returns false if curl rejects the URL or either protocol limit; the results of the other
  // options are not checked. curl copies the strings it is given here, apart from the request
  // body, so `text` may be local.
  bool configure(Transfer& t) {
    CURL* easy = t.easy;
    const auto& request = t.request;
    auto text = request.url.text();
    bool ok = curl_easy_setopt(easy, CURLOPT_URL, text.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    // Applies to redirect targets too, so a server cannot send the client on to another scheme
    // such as file.
    ok = ok && curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, maxRedirects);
    // Keeps curl from using signals, which act on the whole process and do not suit a program with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    // Old internet-radio servers answer "ICY 200 OK" in place of an HTTP status line.
    t.statusAliases = curl_slist_append(t.statusAliases, "ICY 200 OK");
    curl_easy_setopt(easy, CURLOPT_HTTP200ALIASES, t.statusAliases);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorText);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    // A zero or negative limit leaves the option unset, so the transfer has no total time limit.
    if (request.totalTimeout > std::chrono::milliseconds::zero())
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeout.count()));
    // Lets curl refuse a body by its announced length. onBody also counts what arrives, which
    // covers a body whose length was not announced.
    if (request.maxResponseSize > 0)
      curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxResponseSize));

    const auto& method = request.method;
    // POST, PUT and PATCH send a body even when it is empty, so the server is told a length of 0.
    // A DELETE without a body changes the method name alone, while a GET with one takes the body
    // path below under its own name.
    bool sendsBody = !request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
    if (method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method == "GET" && !sendsBody) {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
      if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
      if (sendsBody) {
        // The explicit size allows zero bytes within the body. curl keeps a pointer to the data
        // without copying it, so request.body must stay unchanged while the handle lives.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data()));
      }
    }

    bool expectGiven = false;
    for (const auto& [name, value] : request.headers) {
      // Compared in lower case, so a caller's own Expect header is respected in any spelling.
      expectGiven = expectGiven || lowerCase(name) == "expect";
      // "Name;" is curl's spelling of a header sent with an empty value.
      auto line = value.empty() ? name + ";" : name + ": " + value;
      t.headerList = curl_slist_append(t.headerList, line.c_str());
    }
    // curl would otherwise wait up to a second for "100 Continue" before a large body.
    if (!expectGiven) t.headerList = curl_slist_append(t.headerList, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headerList);
    return ok;
  }

  // curl calls this for each header line, status lines and the closing blank line included.
  // Returning the full length tells it to go on. The data has no terminating zero, hence the view
  // with a length.
  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const auto length = size * count;
    t.lastActivity = Clock::now();
    std::string_view line(data, length);
    if (line.starts_with("HTTP/") || line.starts_with("ICY ")) {
      // A new header block: an interim answer or a redirect came before it.
      t.response.headers.clear();
      return length;
    }
    auto content = trim(line);
    if (content.empty()) {
      long status = 0;
      curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
      bool interim = status < 200;
      // For a followed 301 with a Location and then a 200, the first blank line delivers nothing,
      // the next status line clears the headers, and the second blank line delivers the head. A
      // redirect without a Location is treated as the final answer.
      bool redirected = t.request.followRedirects && isFollowedRedirect(status) && t.response.header("location");
      if (!interim && !redirected && t.head && !t.headDelivered) t.owner->deliverHead(t);
      return length;
    }
    auto colon = content.find(':');
    if (colon != std::string_view::npos)
      t.response.headers.emplace_back(lowerCase(trim(content.substr(0, colon))),
                                      std::string(trim(content.substr(colon + 1))));
    return length;
  }

  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const auto length = size * count;
    t.lastActivity = Clock::now();
    // Opens the stream if the header lines did not do so, so that `chunks` is set before the body
    // is handed on.
    if (t.head && !t.headDelivered) t.owner->deliverHead(t);
    // curl keeps refused data and offers it again after resume(), so this check must come before
    // the bytes are counted or stored.
    if (t.chunks && t.chunks->bufferedCount() >= maxBufferedChunks) {
      t.paused = true;
      t.chunks->whenDrained([weak = t.owner->weak_from_this(), id = t.id] {
        if (auto impl = weak.lock()) asio::post(impl->strand(), [impl, id] { impl->resume(id); });
      });
      return CURL_WRITEFUNC_PAUSE;
    }
    t.received += length;
    // The limit itself is allowed: with a limit of 1000 and 900 bytes received, 100 more pass and
    // 101 fail.
    if (t.request.maxResponseSize > 0 && t.received > t.request.maxResponseSize) {
      // Returning 0 makes curl end the transfer with a write error; the kind noted here is what
      // finished() reports instead.
      t.failure = HttpError::Kind::tooLarge;
      return 0;
    }
    auto bytes = reinterpret_cast<const std::uint8_t*>(data);
    if (t.chunks) {
      // The reader has dropped the stream, so there is nobody left to receive the rest.
      if (t.chunks->yield(Bytes(bytes, bytes + length)) == YieldResult::terminated) {
        t.failure = HttpError::Kind::cancelled;
        return 0;
      }
    } else {
      t.response.body.insert(t.response.body.end(), bytes, bytes + length);
    }
    return length;
  }

  void resume(std::uint64_t id) {
    auto found = transfers_.find(id);
    // The transfer may have ended between the drain and this call.
    if (found == transfers_.end() || !found->second->paused) return;
    auto& t = *found->second;
    t.paused = false;
    // Starts the idle period afresh, so the time spent waiting for the reader is not held against
    // the server.
    t.lastActivity = Clock::now();
    // May hand the held data to onBody at once; curl then wakes itself by its timer.
    curl_easy_pause(t.easy, CURLPAUSE_CONT);
  }

  // After redirects, both values describe the last answer, so response.url may differ from the
  // requested URL.
  void readHead(Transfer& t) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    t.response.status = static_cast<int>(status);
    char* url = nullptr;
    if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) t.response.url = url;
  }

  void deliverHead(Transfer& t) {
    readHead(t);
    t.headDelivered = true;
    // The stream needs no bound of its own, because onBody pauses curl when too many chunks are
    // waiting.
    auto [stream, producer] = AsyncStream<Bytes>::make(StreamBuffering::unbounded());
    producer.onTermination([weak = weak_from_this(), id = t.id](StreamTermination reason) {
      // Reacts to a reader that gave up; a stream ended by finish() or fail() needs no abort.
      if (reason == StreamTermination::cancelled) abortLater(weak, id, HttpError::Kind::cancelled);
    });
    t.chunks = producer;
    HttpStreamResponse response;
    // Copies just the head part of the response; the body travels through the stream.
    static_cast<HttpResponseHead&>(response) = t.response;
    response.body = std::move(stream);
    t.head.complete(nullptr, std::move(response));
  }

  // Limits the time without data, not the whole duration. The timer is not moved for each packet:
  // with a timeout of 30 s and the last data at 12 s, it fires at 30 s, sees 18 s of silence and
  // is set again for 42 s. A zero or negative timeout turns it off.
  void watchIdle(Transfer& t) {
    if (t.request.timeout <= std::chrono::milliseconds::zero()) return;
    t.idleTimer.expires_at(t.lastActivity + t.request.timeout);
    t.idleTimer.async_wait([weak = weak_from_this(), id = t.id](const std::error_code& error) {
      auto impl = weak.lock();
      if (error || !impl) return;
      auto found = impl->transfers_.find(id);
      if (found == impl->transfers_.end()) return;
      auto& transfer = *found->second;
      // A paused transfer waits for its reader, not for the server.
      if (transfer.paused) transfer.lastActivity = Clock::now();
      if (Clock::now() - transfer.lastActivity >= transfer.request.timeout)
        impl->abort(id, HttpError::Kind::timeout);
      else
        impl->watchIdle(transfer);
    });
  }

  // Whoever takes the transfer out of the map owns its ending. A later finished() or abort() for
  // the same id gets null and returns, which prevents a second delivery.
  std::unique_ptr<Transfer> take(std::uint64_t id) {
    auto found = transfers_.find(id);
    if (found == transfers_.end()) return nullptr;
    auto transfer = std::move(found->second);
    transfers_.erase(found);
    transfer->idleTimer.cancel();
    return transfer;
  }

  void finished(std::uint64_t id, CURLcode code) {
    auto transfer = take(id);
    if (!transfer) return;
    auto& t = *transfer;
    // A reason noted by onBody goes first, because curl's own code would say no more than that
    // writing failed.
    if (t.failure) return deliver(t, makeError(*t.failure, {}, t.request.maxResponseSize));
    if (code != CURLE_OK) {
      // The error buffer usually holds more detail than the general text for the code, but curl
      // may leave it empty.
      std::string detail = t.errorText[0] != '\0' ? t.errorText : curl_easy_strerror(code);
      return deliver(t, makeError(kindOf(code), detail, t.request.maxResponseSize));
    }
    readHead(t);
    deliver(t, std::nullopt);
  }

  void abort(std::uint64_t id, HttpError::Kind kind) {
    auto transfer = take(id);
    if (!transfer) return;
    // The handle must leave curl before the Transfer is freed at the end of this method. abort()
    // runs from posted work, the idle timer or shutdown(), not within curl's callbacks, as
    // CurlMulti::remove requires.
    multi_->remove(transfer->easy);
    deliver(*transfer, makeError(kind, {}, transfer->request.maxResponseSize));
  }

  // A whole request completes once with a response or an error. For a stream, an error before the
  // head goes to the waiting caller, and a later one goes to the reader of the body.
  void deliver(Transfer& t, const std::optional<HttpError>& error) {
    auto failure = error ? std::make_exception_ptr(*error) : nullptr;
    if (t.whole) {
      if (failure)
        t.whole.complete(failure, HttpResponse{});
      else
        t.whole.complete(nullptr, std::move(t.response));
      return;
    }
    if (!t.headDelivered) {
      if (failure) return t.head.complete(failure, HttpStreamResponse{});
      // The transfer succeeded without a head having been handed out, so the stream is opened here
      // and finished at once below.
      deliverHead(t);
    }
    if (!t.chunks) return;
    if (failure)
      t.chunks->fail(failure);
    else
      t.chunks->finish();
  }

  std::shared_ptr<CurlMulti> multi_;
  std::map<std::uint64_t, std::unique_ptr<Transfer>> transfers_;  // on the strand
  std::atomic<std::uint64_t> nextId_{1};
  bool shutDown_ = false;

  friend class HttpClient;
};

HttpClient::HttpClient(BackgroundStrand strand) : impl_(std::make_shared<Impl>(std::move(strand))) {}

HttpClient::~HttpClient() {
  // Does not wait: the posted work keeps the Impl alive until its remaining transfers have been
  // cancelled on the strand.
  asio::post(impl_->strand(), [impl = impl_] { impl->shutdown(); });
}

// Nothing is sent until the result is awaited. The coroutine holds its own reference to the Impl,
// so it may outlive the client; a request started after the shutdown ends as cancelled. An error
// arrives as an exception at the co_await.
asio::awaitable<HttpResponse> HttpClient::send(HttpRequest request) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, HttpResponse)>(
      [impl = impl_, request = std::move(request)](auto handler) mutable {
        impl->start(std::move(request), WholeCompletion(std::move(handler)));
      },
      asio::use_awaitable);
}

// Resumes the caller when the head has arrived, while the body may still be on its way. The type
// of completion selects the matching begin() overload.
asio::awaitable<HttpStreamResponse> HttpClient::stream(HttpRequest request) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, HttpStreamResponse)>(
      [impl = impl_, request = std::move(request)](auto handler) mutable {
        impl->start(std::move(request), HeadCompletion(std::move(handler)));
      },
      asio::use_awaitable);
}

}  // namespace quillmere::platform
