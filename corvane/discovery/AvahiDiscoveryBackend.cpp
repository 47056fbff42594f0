/*
 * Browses for services through Avahi and reports the whole list of resolved ones whenever it
 * changes. start() launches Avahi's poll thread and arms a timer; the timer makes the client
 * there, the client's state starts a browser, and each service found gets a resolver whose answer
 * becomes a result. Losing the daemon clears the list and arms the timer again for a new client.
 * Handlers run under one mutex together with the cancelled flag, so cancel() is a clear cut-off;
 * destruction then stops the thread and frees the Avahi objects.
 */
#include "corvane/discovery/AvahiDiscoveryBackend.hpp"

#include "platform/text/Utf8.hpp"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <net/if.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

namespace corvane {

namespace {

// Copies a TXT record into a map. An entry that cannot be split is skipped, and a repeated key
// keeps its first value, since emplace does not overwrite: a=1 followed by a=2 gives a=1.
std::map<std::string, std::string> txtMap(AvahiStringList* list) {
  std::map<std::string, std::string> map;
  for (auto* entry = list; entry; entry = avahi_string_list_get_next(entry)) {
    char* key = nullptr;
    char* value = nullptr;
    size_t size = 0;
    if (avahi_string_list_get_pair(entry, &key, &value, &size) != 0) continue;
    // Built with the size because a value may contain zero bytes; the pointer is null for a key
    // without a value.
    std::string text = value ? std::string(value, size) : std::string();
    // A value that is not text counts as empty, like a key without a value.
    if (!quillmere::platform::isValidUtf8(text)) text.clear();
    map.emplace(key, std::move(text));
    // The key and value are copies that Avahi allocated for the caller, so they go back through
    // its own free function.
    avahi_free(key);
    avahi_free(value);
  }
  return map;
}

// Gives the address as text, with the interface name added for link-local IPv6: fe80::1 on eth0
// becomes fe80::1%eth0. If the interface no longer has a name, the suffix is left out.
std::string addressText(const AvahiAddress& address, AvahiIfIndex interface) {
  char text[AVAHI_ADDRESS_STR_MAX] = {};
  avahi_address_snprint(text, sizeof text, &address);
  std::string result = text;
  // A link-local IPv6 address means nothing without its interface.
  if (address.proto == AVAHI_PROTO_INET6 && result.rfind("fe80:", 0) == 0) {
    char name[IF_NAMESIZE] = {};
    if (if_indextoname(static_cast<unsigned>(interface), name)) result += std::string("%") + name;
  }
  return result;
}

}  // namespace

// The client, browser and entries are used on the poll thread, or by shutdown() once that thread
// has stopped, so they need no lock. handlerMutex_ guards cancelled_ and the handler calls, which
// other threads can race with.
class AvahiDiscoveryBackend::Impl {
 public:
  Impl() : poll_(avahi_threaded_poll_new()) {}
  ~Impl() { shutdown(); }

  void start(const std::string& serviceType, const std::optional<std::string>& domain, Handlers handlers) {
    // Set before the poll thread starts, so the callbacks can read these fields without a lock.
    type_ = serviceType;
    domain_ = domain;
    handlers_ = std::move(handlers);
    if (!poll_ || avahi_threaded_poll_start(poll_) < 0) {
      // This failure is reported on the caller's thread, before start() returns; later ones come
      // from the poll thread.
      emitFailed(avahi_strerror(AVAHI_ERR_NO_MEMORY));
      return;
    }
    started_ = true;
    // The client is made on the poll thread, so every callback runs there.
    avahi_threaded_poll_lock(poll_);
    // Outside the poll thread, the poll's timers may be touched only while its lock is held.
    schedule();
    avahi_threaded_poll_unlock(poll_);
  }

  // Waits for a handler running on another thread to finish; after it returns no further handler
  // starts. Browsing itself goes on until destruction.
  void cancel() {
    std::lock_guard lock(handlerMutex_);
    cancelled_ = true;
  }

  // The id is recorded when the timer first fires. Until then it is the default id, which equals
  // that of no running thread, so the answer is false.
  bool onPollThread() const { return pollThread_.load() == std::this_thread::get_id(); }

 private:
  using Key = std::tuple<AvahiIfIndex, AvahiProtocol, std::string, std::string, std::string>;
  struct Entry {
    AvahiServiceResolver* resolver = nullptr;
    std::optional<BrowseResult> result;
  };

  // The order matters: the thread is stopped first so no callback can run, then the browser and
  // resolvers go, then the client they belong to, and last the poll that serves them. Freeing the
  // client first would free its children too and leave dangling pointers. Stopping joins the
  // thread, so this must not run on it.
  void shutdown() {
    if (!poll_) return;
    if (started_) avahi_threaded_poll_stop(poll_);
    releaseBrowsing();
    if (client_) avahi_client_free(client_);
    client_ = nullptr;
    avahi_threaded_poll_free(poll_);
    poll_ = nullptr;
  }

  // Makes the timer fire on the next turn of the loop, with a delay of zero. The timer is created
  // once and armed again later. Callers are on the poll thread or hold its lock.
  void schedule() {
    const AvahiPoll* api = avahi_threaded_poll_get(poll_);
    struct timeval now;
    avahi_elapse_time(&now, 0, 0);
    if (timeout_) {
      api->timeout_update(timeout_, &now);
    } else {
      timeout_ = api->timeout_new(api, &now, &Impl::onTimeout, this);
    }
  }

  static void onTimeout(AvahiTimeout*, void* context) {
    auto* self = static_cast<Impl*>(context);
    self->pollThread_ = std::this_thread::get_id();
    self->makeClient();
  }

  // Runs from the timer, outside any client callback, so the old client can be freed here. Its
  // browser and resolvers are released before it.
  void makeClient() {
    releaseBrowsing();
    if (client_) avahi_client_free(client_);
    client_ = nullptr;
    int error = 0;
    // Without a daemon the client waits for one instead of failing.
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, &Impl::onClient, this, &error);
    if (!client_) emitFailed(avahi_strerror(error));
  }

  static void onClient(AvahiClient* client, AvahiClientState state, void* context) {
    static_cast<Impl*>(context)->clientChanged(client, state);
  }

  void clientChanged(AvahiClient* client, AvahiClientState state) {
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
      case AVAHI_CLIENT_S_REGISTERING:
      case AVAHI_CLIENT_S_COLLISION:
        // The client can pass through several of these states in turn; the check keeps it to one
        // browser.
        if (!browser_) {
          browser_ = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type_.c_str(),
                                               domain_ ? domain_->c_str() : nullptr, AvahiLookupFlags(0),
                                               &Impl::onBrowse, this);
          if (!browser_) emitFailed(avahi_strerror(avahi_client_errno(client)));
        }
        break;
      case AVAHI_CLIENT_CONNECTING:
        emitWaiting(avahi_strerror(AVAHI_ERR_NO_DAEMON));
        break;
      case AVAHI_CLIENT_FAILURE: {
        const int error = avahi_client_errno(client);
        if (error == AVAHI_ERR_DISCONNECTED) {
          // The daemon went away: what it found is gone with it, and a new client
          // waits for it to come back. The client is not freed inside its own callback.
          const bool hadResults = anyResolved();
          releaseBrowsing();
          // The entries are gone by now, so this reports an empty list. It is skipped when no
          // service had been resolved, which is why that is asked before the release.
          if (hadResults) emitResults();
          emitWaiting(avahi_strerror(error));
          schedule();
        } else {
          // Other errors are final: no new client is scheduled.
          emitFailed(avahi_strerror(error));
        }
        break;
      }
    }
  }

  static void onBrowse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                       const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* context) {
    auto* self = static_cast<Impl*>(context);
    switch (event) {
      case AVAHI_BROWSER_NEW: {
        // Interface and protocol are part of the key, so a service seen on two interfaces, or over
        // both IPv4 and IPv6, has separate entries and can appear more than once in the results.
        Key key{interface, protocol, name, type, domain};
        if (self->entries_.contains(key)) break;
        auto* resolver = avahi_service_resolver_new(self->client_, interface, protocol, name, type, domain,
                                                    AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), &Impl::onResolve, self);
        // The entry is kept without a result until its resolver answers. The resolver may be null
        // when it could not be made; the entry then just stays out of the lists.
        self->entries_.emplace(std::move(key), Entry{resolver, std::nullopt});
        break;
      }
      case AVAHI_BROWSER_REMOVE: {
        auto entry = self->entries_.find(Key{interface, protocol, name, type, domain});
        if (entry == self->entries_.end()) break;
        if (entry->second.resolver) avahi_service_resolver_free(entry->second.resolver);
        // Read before the erase destroys the entry. A service that was never resolved was never
        // reported, so removing it changes no list.
        const bool resolved = entry->second.result.has_value();
        self->entries_.erase(entry);
        if (resolved) self->emitResults();
        break;
      }
      case AVAHI_BROWSER_FAILURE:
        self->emitFailed(avahi_strerror(avahi_client_errno(self->client_)));
        break;
      case AVAHI_BROWSER_ALL_FOR_NOW:
      case AVAHI_BROWSER_CACHE_EXHAUSTED:
        break;
    }
  }

  static void onResolve(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                        const char*, const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                        AvahiLookupResultFlags, void* context) {
    auto* self = static_cast<Impl*>(context);
    auto entry = self->entries_.find(Key{interface, protocol, name, type, domain});
    // A service that cannot be resolved has no address to connect to; it stays out.
    if (entry == self->entries_.end() || event != AVAHI_RESOLVER_FOUND || !address) return;
    NetworkEndpoint::Service service;
    service.name = name;
    service.type = type;
    service.domain = domain;
    char interfaceName[IF_NAMESIZE] = {};
    if (if_indextoname(static_cast<unsigned>(interface), interfaceName)) service.interfaceName = interfaceName;
    service.resolved = NetworkEndpoint::HostPort{addressText(*address, interface), port};
    // The resolver stays in place, so a later answer for the same service replaces this result and
    // the list is sent again.
    entry->second.result = BrowseResult{NetworkEndpoint::service(std::move(service)), txtMap(txt)};
    self->emitResults();
  }

  bool anyResolved() const {
    for (const auto& [key, entry] : entries_) {
      if (entry.result) return true;
    }
    return false;
  }

  void releaseBrowsing() {
    for (auto& [key, entry] : entries_) {
      if (entry.resolver) avahi_service_resolver_free(entry.resolver);
    }
    entries_.clear();
    if (browser_) avahi_service_browser_free(browser_);
    browser_ = nullptr;
  }

  // Sends the complete list in key order, not a change to it. The copy is made before locking
  // because the entries belong to the poll thread; the lock is then held during the handler so
  // that cancel() can wait for it.
  void emitResults() {
    std::vector<BrowseResult> results;
    for (const auto& [key, entry] : entries_) {
      if (entry.result) results.push_back(*entry.result);
    }
    std::lock_guard lock(handlerMutex_);
    if (!cancelled_ && handlers_.results) handlers_.results(std::move(results));
  }

  void emitWaiting(std::string text) {
    std::lock_guard lock(handlerMutex_);
    if (!cancelled_ && handlers_.waiting) handlers_.waiting(std::move(text));
  }

  void emitFailed(std::string text) {
    std::lock_guard lock(handlerMutex_);
    if (cancelled_) return;
    // Set before the handler runs, so anything emitted from inside it is dropped and a second
    // failure is not reported.
    cancelled_ = true;  // a failure is the last word
    if (handlers_.failed) handlers_.failed(std::move(text));
  }

  AvahiThreadedPoll* poll_;
  bool started_ = false;
  AvahiClient* client_ = nullptr;
  AvahiServiceBrowser* browser_ = nullptr;
  AvahiTimeout* timeout_ = nullptr;
  std::map<Key, Entry> entries_;
  std::string type_;
  std::optional<std::string> domain_;
  Handlers handlers_;
  // Recursive: a handler may cancel its own browser (a stream ending after a failure).
  std::recursive_mutex handlerMutex_;
  bool cancelled_ = false;
  std::atomic<std::thread::id> pollThread_{};
};

AvahiDiscoveryBackend::AvahiDiscoveryBackend() : impl_(std::make_shared<Impl>()) {}

AvahiDiscoveryBackend::~AvahiDiscoveryBackend() {
  // Comes first so that no handler runs once the owner is gone, even if the release below happens
  // later on another thread.
  impl_->cancel();
  // The poll thread cannot stop and join itself: another thread releases it then.
  if (impl_->onPollThread()) std::thread([impl = std::move(impl_)]() mutable { impl.reset(); }).detach();
}

void AvahiDiscoveryBackend::start(const std::string& serviceType, const std::optional<std::string>& domain,
                                  Handlers handlers) {
  impl_->start(serviceType, domain, std::move(handlers));
}

// Silences the handlers only; the poll thread and the Avahi objects are released by the
// destructor.
void AvahiDiscoveryBackend::cancel() { impl_->cancel(); }

}  // namespace corvane
