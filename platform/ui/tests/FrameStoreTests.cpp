/*
 * Checks that window frames saved through a FrameStore can be read back by another one on the same
 * folder, and that unusable stored entries read as no frame. The fixture gives each test its own
 * temporary folder, made empty before the test and deleted after it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/ui/FrameStore.hpp"

namespace quillmere::platform {
namespace {

class FrameStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("frames-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder of the same name may remain from an interrupted run, and its entries would change
    // the result.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  std::filesystem::path folder;
};

TEST_F(FrameStoreTest, FramesSurviveAReopenWithOrWithoutAPosition) {
  {
    // The inner scope destroys the first store before the second is built, so the frames read
    // below cannot come from the first object.
    FrameStore store(std::make_shared<UserDefaults>(folder));
    store.save("QuillmereCompactWindow", {{420, 704}, 10, 20});
    store.save("QuillmereLyrics", {{380, 440}, std::nullopt, std::nullopt});
  }
  FrameStore reopened(std::make_shared<UserDefaults>(folder));
  EXPECT_EQ(reopened.load("QuillmereCompactWindow"), (SavedFrame{{420, 704}, 10, 20}));
  EXPECT_EQ(reopened.load("QuillmereLyrics"), (SavedFrame{{380, 440}, std::nullopt, std::nullopt}));
  EXPECT_FALSE(reopened.load("QuillmereWindow"));
}

TEST_F(FrameStoreTest, MalformedEntriesReadAsNoFrame) {
  auto defaults = std::make_shared<UserDefaults>(folder);
  FrameStore store(defaults);
  // Written past save() to plant entries it might not produce: a zero width, a width that is text,
  // and an array where an object belongs. The last has a valid size but only x, so the size is
  // kept and the position dropped.
  defaults->setJson(FrameStore::key("a"), {{"width", 0}, {"height", 100}});
  defaults->setJson(FrameStore::key("b"), {{"width", "wide"}, {"height", 100}});
  defaults->setJson(FrameStore::key("c"), nlohmann::json::array());
  defaults->setJson(FrameStore::key("d"), {{"width", 300}, {"height", 300}, {"x", 5}});
  EXPECT_FALSE(store.load("a"));
  EXPECT_FALSE(store.load("b"));
  EXPECT_FALSE(store.load("c"));
  EXPECT_EQ(store.load("d"), (SavedFrame{{300, 300}, std::nullopt, std::nullopt})) << "half a position is none";
}

}  // namespace
}  // namespace quillmere::platform
