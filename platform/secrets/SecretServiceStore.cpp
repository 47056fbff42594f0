#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <libsecret/secret.h>

#include <functional>
#include <utility>

#include "platform/secrets/SecretStore.hpp"
#include "platform/text/Utf8.hpp"

namespace quillmere::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema value = {
      "app.quillmere.player.Secret",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &value;
}

struct Attributes {
  Attributes(const std::string& service, const std::string& account)
      : table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* table;
};

template <typename T>
struct Owned {
  explicit Owned(T* object = nullptr) : object(object) {}
  ~Owned() {
    if (object) g_object_unref(object);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  T* object;
};

// Errors of libsecret say nothing the caller could act on beyond "it failed";
// they are dropped here.
struct ItemList {
  ~ItemList() { g_list_free_full(items, g_object_unref); }
  GList* items = nullptr;
};

SecretService* connect() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(
      static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS), nullptr,
      &error);
  if (error) g_error_free(error);
  return service;
}

ItemList search(SecretService* service, const Attributes& attributes, bool unlock) {
  int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS;
  if (unlock) flags |= SECRET_SEARCH_UNLOCK;
  GError* error = nullptr;
  ItemList list;
  list.items = secret_service_search_sync(service, schema(), attributes.table, static_cast<SecretSearchFlags>(flags),
                                          nullptr, &error);
  if (error) g_error_free(error);
  return list;
}

std::optional<std::string> readNow(const std::string& serviceName, const std::string& account, bool allowInteraction) {
  Owned<SecretService> service(connect());
  if (!service.object) return std::nullopt;
  Attributes attributes(serviceName, account);
  ItemList found = search(service.object, attributes, allowInteraction);
  for (GList* at = found.items; at; at = at->next) {
    auto* item = SECRET_ITEM(at->data);
    if (secret_item_get_locked(item)) continue;
    SecretValue* value = secret_item_get_secret(item);
    if (!value) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string text(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);
    if (text.empty() || !isValidUtf8(text)) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

bool storeNow(const std::string& serviceName, const std::string& account, const std::string& label,
              const std::string& secret) {
  Owned<SecretService> service(connect());
  if (!service.object) return false;
  GError* error = nullptr;
  // Only an existing, unlocked default collection: making or unlocking one
  // would ask the user.
  Owned<SecretCollection> collection(
      secret_collection_for_alias_sync(service.object, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr,
                                       &error));
  if (error) g_error_free(error);
  if (!collection.object || secret_collection_get_locked(collection.object)) return false;
  Attributes attributes(serviceName, account);
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  error = nullptr;
  Owned<SecretItem> item(secret_item_create_sync(collection.object, schema(), attributes.table, label.c_str(), value,
                                                 SECRET_ITEM_CREATE_REPLACE, nullptr, &error));
  secret_value_unref(value);
  if (error) g_error_free(error);
  return item.object != nullptr;
}

bool updateNow(const std::string& serviceName, const std::string& account, const std::string& secret) {
  Owned<SecretService> service(connect());
  if (!service.object) return false;
  Attributes attributes(serviceName, account);
  ItemList found = search(service.object, attributes, false);
  bool updated = false;
  for (GList* at = found.items; at; at = at->next) {
    auto* item = SECRET_ITEM(at->data);
    if (secret_item_get_locked(item)) return false;
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* error = nullptr;
    const bool done = secret_item_set_secret_sync(item, value, nullptr, &error);
    secret_value_unref(value);
    if (error) g_error_free(error);
    if (!done) return false;
    updated = true;
  }
  return updated;
}

bool removeNow(const std::string& serviceName, const std::string& account) {
  Owned<SecretService> service(connect());
  if (!service.object) return false;
  Attributes attributes(serviceName, account);
  ItemList found = search(service.object, attributes, false);
  for (GList* at = found.items; at; at = at->next) {
    auto* item = SECRET_ITEM(at->data);
    if (secret_item_get_locked(item)) return false;
    GError* error = nullptr;
    const bool done = secret_item_delete_sync(item, nullptr, &error);
    if (error) g_error_free(error);
    if (!done) return false;
  }
  return true;
}

class SecretServiceStore final : public SecretStore {
 public:
  explicit SecretServiceStore(asio::thread_pool& workers) : strand_(asio::make_strand(workers)) {}

  asio::awaitable<std::optional<std::string>> read(std::string service, std::string account,
                                                   bool allowInteraction) override {
    return onStrand<std::optional<std::string>>([service = std::move(service), account = std::move(account),
                                                 allowInteraction] { return readNow(service, account, allowInteraction); });
  }
  asio::awaitable<bool> store(std::string service, std::string account, std::string label,
                              std::string secret) override {
    return onStrand<bool>([service = std::move(service), account = std::move(account), label = std::move(label),
                           secret = std::move(secret)] { return storeNow(service, account, label, secret); });
  }
  asio::awaitable<bool> update(std::string service, std::string account, std::string secret) override {
    return onStrand<bool>([service = std::move(service), account = std::move(account), secret = std::move(secret)] {
      return updateNow(service, account, secret);
    });
  }
  asio::awaitable<bool> remove(std::string service, std::string account) override {
    return onStrand<bool>(
        [service = std::move(service), account = std::move(account)] { return removeNow(service, account); });
  }

 private:
  // Runs `work` on the strand and resumes the caller on its own executor.
  template <typename T, typename Work>
  asio::awaitable<T> onStrand(Work work) {
    auto caller = co_await asio::this_coro::executor;
    auto strand = strand_;
    auto resume = [strand, caller, work = std::move(work)](auto handler) mutable {
      asio::post(strand, [caller, work = std::move(work), handler = std::move(handler)]() mutable {
        T result = work();
        asio::post(caller, [handler = std::move(handler), result = std::move(result)]() mutable {
          std::move(handler)(std::move(result));
        });
      });
    };
    auto waiting = asio::async_initiate<const asio::use_awaitable_t<>, void(T)>(std::move(resume), asio::use_awaitable);
    T result = co_await std::move(waiting);
    co_return result;
  }

  asio::strand<asio::thread_pool::executor_type> strand_;
};

}  // namespace

std::shared_ptr<SecretStore> makeSecretServiceStore(asio::thread_pool& workers) {
  return std::make_shared<SecretServiceStore>(workers);
}

}  // namespace quillmere::platform
