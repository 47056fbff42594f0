// The Secret Service store against a real gnome-keyring daemon that the test
// starts on its private session bus with a fresh, unlocked login keyring, and
// against a session where no service answers.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdio>
#include <optional>
#include <string>

#include "platform/runtime/tests/RunToEnd.hpp"
#include "platform/secrets/SecretStore.hpp"
#include "platform/secrets/tests/support/GnomeKeyring.hpp"

namespace quillmere::platform {
namespace {

using quillmere::testing::runToEnd;

bool lockDefaultCollection() {
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, nullptr);
  if (!service) return false;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
  bool locked = false;
  if (collection) {
    GList* objects = g_list_append(nullptr, collection);
    locked = secret_service_lock_sync(service, objects, nullptr, nullptr, nullptr) == 1;
    g_list_free(objects);
    g_object_unref(collection);
  }
  g_object_unref(service);
  return locked;
}

const auto* const keyring = ::testing::AddGlobalTestEnvironment(new testing::GnomeKeyring);

class SecretStoreTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (testing::noSecretService() &&
        !std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).starts_with("WithoutA")) {
      GTEST_SKIP() << "this process has no Secret Service";
    }
  }

 protected:
  asio::thread_pool workers{2};
  std::shared_ptr<SecretStore> store = makeSecretServiceStore(workers);
};

TEST_F(SecretStoreTest, StoresReadsBackReplacesAndDeletes) {
  const std::string service = "app.quillmere.player.test";
  EXPECT_EQ(runToEnd(store->read(service, "ACCOUNT-1", false)), std::nullopt);
  ASSERT_TRUE(runToEnd(store->store(service, "ACCOUNT-1", "Quillmere test sign-in", "first-token")));
  EXPECT_EQ(runToEnd(store->read(service, "ACCOUNT-1", false)), "first-token");
  EXPECT_EQ(runToEnd(store->read(service, "ACCOUNT-2", false)), std::nullopt) << "accounts are apart";
  EXPECT_EQ(runToEnd(store->read(service + ".other", "ACCOUNT-1", false)), std::nullopt) << "services are apart";

  ASSERT_TRUE(runToEnd(store->update(service, "ACCOUNT-1", "rotated-token")));
  EXPECT_EQ(runToEnd(store->read(service, "ACCOUNT-1", false)), "rotated-token");
  EXPECT_FALSE(runToEnd(store->update(service, "ACCOUNT-2", "nobody's"))) << "update never creates";

  ASSERT_TRUE(runToEnd(store->store(service, "ACCOUNT-1", "Quillmere test sign-in", "replaced-token")));
  EXPECT_EQ(runToEnd(store->read(service, "ACCOUNT-1", false)), "replaced-token");

  EXPECT_TRUE(runToEnd(store->remove(service, "ACCOUNT-1")));
  EXPECT_EQ(runToEnd(store->read(service, "ACCOUNT-1", false)), std::nullopt);
  EXPECT_TRUE(runToEnd(store->remove(service, "ACCOUNT-1"))) << "nothing left to delete is success";
}

TEST_F(SecretStoreTest, TheSecretIsInNoAttributeOrLabel) {
  const std::string service = "app.quillmere.player.test";
  ASSERT_TRUE(runToEnd(store->store(service, "ACCOUNT-3", "Quillmere test sign-in", "do-not-show-this")));
  FILE* listing = popen("secret-tool search --all --unlock service app.quillmere.player.test 2>&1", "r");
  ASSERT_NE(listing, nullptr);
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, listing)) text += buffer;
  pclose(listing);
  // secret-tool prints the secret itself on its "secret =" line only.
  std::string withoutSecret;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.rfind("secret = ", 0) != 0) withoutSecret += line + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  EXPECT_NE(withoutSecret.find("attribute.account = ACCOUNT-3"), std::string::npos) << text;
  EXPECT_EQ(withoutSecret.find("do-not-show-this"), std::string::npos) << text;
  EXPECT_TRUE(runToEnd(store->remove(service, "ACCOUNT-3")));
}

// Last in this file: it leaves the keyring locked (unlocking it again would
// take the prompt that nothing here may show).
TEST_F(SecretStoreTest, ALockedKeyringIsNeitherUnlockedNorWrittenWithoutLeave) {
  const std::string service = "app.quillmere.player.test";
  ASSERT_TRUE(runToEnd(store->store(service, "ACCOUNT-4", "Quillmere test sign-in", "kept-token")));
  ASSERT_TRUE(lockDefaultCollection());
  EXPECT_EQ(runToEnd(store->read(service, "ACCOUNT-4", false)), std::nullopt);
  EXPECT_FALSE(runToEnd(store->store(service, "ACCOUNT-5", "Quillmere test sign-in", "new-token")));
  EXPECT_FALSE(runToEnd(store->update(service, "ACCOUNT-4", "rotated")));
  EXPECT_FALSE(runToEnd(store->remove(service, "ACCOUNT-4"))) << "a locked item is not reported as deleted";
}

// Run by its own test entry, in a process whose session bus is nowhere
// (libsecret keeps one connection per process).
TEST_F(SecretStoreTest, WithoutAServiceEverythingFailsQuietly) {
  if (!testing::noSecretService()) GTEST_SKIP() << "needs a process without a session bus";
  EXPECT_EQ(runToEnd(store->read("app.quillmere.player.test", "A", true)), std::nullopt);
  EXPECT_FALSE(runToEnd(store->store("app.quillmere.player.test", "A", "label", "secret")));
  EXPECT_FALSE(runToEnd(store->update("app.quillmere.player.test", "A", "secret")));
  EXPECT_FALSE(runToEnd(store->remove("app.quillmere.player.test", "A")));
}

}  // namespace
}  // namespace quillmere::platform
