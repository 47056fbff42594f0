#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <regex>

#include "library/bridge/FolderBrowserBridge.hpp"
#include "library/tests/StoreTestSupport.hpp"
#include "tests/BridgeFakes.hpp"

namespace quillmere::library {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeChooser;
using testing::settle;

// What one message was answered with.
struct Answer {
  bool answered = false;
  std::optional<json> value;
  std::optional<std::string> error;
};

class FolderBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FolderBrowserBridge::Environment environment;
    environment.main = context.get_executor();
    environment.workers = context.get_executor();
    environment.chooser = chooser;
    environment.showFolder = [this](const fs::path& path) {
      shown.push_back(path);
      return showWorks;
    };
    bridge = FolderBrowserBridge::create("http://127.0.0.1:41973/", "/folders-abc", [this](const bridges::MediaMap& map) {
      registered.push_back(map);
    }, std::move(environment));
    testing::writeText(root.path() / "Album" / "01 Song.flac", "x");
    fs::create_directories(root.path() / "Empty");
  }

  // Hands over the message without running the context, so a test can queue several before
  // settling. The answer is shared with both callbacks because a reply may arrive long after this
  // returns.
  std::shared_ptr<Answer> post(const json& body) {
    auto answer = std::make_shared<Answer>();
    bridge->handle(body, FolderBrowserBridge::Reply{[answer](const json& value) {
                                                      EXPECT_FALSE(answer->answered) << "one reply per message";
                                                      answer->answered = true;
                                                      answer->value = value;
                                                    },
                                                    [answer](std::string_view error) {
                                                      EXPECT_FALSE(answer->answered) << "one reply per message";
                                                      answer->answered = true;
                                                      answer->error = std::string(error);
                                                    }});
    return answer;
  }
  json value(const json& body) {
    auto answer = post(body);
    settle(context);
    EXPECT_TRUE(answer->answered);
    // The message is evaluated only when the check fails, which is exactly when there is an error
    // to dereference.
    EXPECT_FALSE(answer->error) << *answer->error;
    // A missing reply becomes a string, so it cannot pass for the JSON null that a cancelled
    // choice returns.
    return answer->value.value_or(json("no value"));
  }
  std::string error(const json& body) {
    auto answer = post(body);
    settle(context);
    EXPECT_TRUE(answer->answered);
    return answer->error.value_or("no error");
  }
  json choose(const fs::path& folder) {
    chooser->answer = folder;
    return value({{"action", "choose"}});
  }
  // Points into the given list, which must outlive the result. Callers dereference it directly, so
  // the name has to be there.
  const json* entry(const json& list, const std::string& name) {
    for (const auto& item : list)
      if (item["name"] == name) return &item;
    return nullptr;
  }

  asio::io_context context;
  testing::TempFolder root{"folder-browser"};
  std::shared_ptr<FakeChooser> chooser = std::make_shared<FakeChooser>(context);
  std::vector<bridges::MediaMap> registered;
  std::vector<fs::path> shown;
  bool showWorks = true;
  std::shared_ptr<FolderBrowserBridge> bridge;
};

TEST_F(FolderBrowserTest, RequestsOfAnotherShapeAreRefused) {
  for (const json& body : {json{{"action", "list"}, {"id", 5}}, json("list"), json{{"id", "x"}},
                           json{{"action", "play"}}, json::array({"choose"})}) {
    EXPECT_EQ(error(body), FolderBrowserBridge::invalidRequest) << body.dump();
  }
  // A missing or unknown id is not a malformed request. With nothing chosen yet, both get the
  // answer that asks for a choice.
  EXPECT_EQ(error({{"action", "list"}}), FolderBrowserBridge::chooseFirst);
  EXPECT_EQ(error({{"action", "finder"}, {"id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}}), FolderBrowserBridge::chooseFirst);
}

TEST_F(FolderBrowserTest, ListingShowsSubfoldersAndAudioFilesOnly) {
  testing::writeText(root.path() / "LOUD.MP3", "x");
  testing::writeText(root.path() / "notes.txt", "x");
  testing::writeText(root.path() / "cover.jpg", "x");
  testing::writeText(root.path() / ".hidden.mp3", "x");
  fs::create_directories(root.path() / ".cache");
  fs::create_symlink(root.path() / "LOUD.MP3", root.path() / "link.mp3");
  fs::create_symlink(root.path() / "Album", root.path() / "Linked Album");
  ::mkfifo((root.path() / "pipe.mp3").c_str(), 0600);

  const json chosen = choose(root.path());
  EXPECT_TRUE(std::regex_match(chosen["id"].get<std::string>(), std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")));
  EXPECT_EQ(chosen["name"], root.path().filename().string());
  const json listing = value({{"action", "list"}, {"id", chosen["id"]}});
  std::set<std::string> directories, files;
  for (const auto& item : listing["directories"]) directories.insert(item["name"]);
  for (const auto& item : listing["files"]) files.insert(item["name"]);
  EXPECT_EQ(directories, (std::set<std::string>{"Album", "Empty"}));
  EXPECT_EQ(files, (std::set<std::string>{"LOUD.MP3"}));
  const std::string url = listing["files"][0]["url"];
  EXPECT_TRUE(std::regex_match(url, std::regex("/folders-abc/track/[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}"))) << url;
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0], (bridges::MediaMap{{url, root.path() / "LOUD.MP3"}}));

  const json empty = value({{"action", "list"}, {"id", (*entry(listing["directories"], "Empty"))["id"]}});
  EXPECT_EQ(empty, json::parse(R"({"directories":[],"files":[]})"));
  EXPECT_EQ(registered.size(), 1u) << "nothing new to serve";
}

TEST_F(FolderBrowserTest, FoldersAndFilesKeepTheirIdsAndPathsUntilANewChoice) {
  const json first = choose(root.path());
  const json listed = value({{"action", "list"}, {"id", first["id"]}});
  const std::string album = (*entry(listed["directories"], "Album"))["id"];
  const json songs = value({{"action", "list"}, {"id", album}});
  // Listing the same folder again must reuse its children's ids, as the page may still hold the
  // earlier ones.
  const json again = value({{"action", "list"}, {"id", first["id"]}});
  EXPECT_EQ((*entry(again["directories"], "Album"))["id"], album);
  EXPECT_EQ(value({{"action", "list"}, {"id", album}}), songs);
  EXPECT_EQ(registered.size(), 1u) << "the song was registered once";

  // With one song already registered, growing the folder to two must send a batch of one, and the
  // old song keeps its path.
  testing::writeText(root.path() / "Album" / "02 New.ogg", "x");
  const json grown = value({{"action", "list"}, {"id", album}});
  ASSERT_EQ(registered.size(), 2u);
  EXPECT_EQ(registered[1].size(), 1u) << "only the new file";
  EXPECT_EQ((*entry(grown["files"], "01 Song.flac"))["url"], songs["files"][0]["url"]);

  chooser->answer.reset();
  EXPECT_EQ(value({{"action", "choose"}}), nullptr) << "cancelled";
  EXPECT_FALSE(value({{"action", "list"}, {"id", album}}).is_null()) << "the earlier tree still works";

  // Choosing the same folder again starts a new tree: its id changes, and the old root and album
  // ids both stop working.
  const json second = choose(root.path());
  EXPECT_NE(second["id"], first["id"]);
  EXPECT_EQ(error({{"action", "list"}, {"id", first["id"]}}), FolderBrowserBridge::chooseFirst);
  EXPECT_EQ(error({{"action", "list"}, {"id", album}}), FolderBrowserBridge::chooseFirst);
  // Folder ids belong to one choice, but file paths outlast it, so the song has the same path as
  // under the first tree.
  const json relisted = value({{"action", "list"}, {"id", (*entry(value({{"action", "list"}, {"id", second["id"]}})["directories"], "Album"))["id"]}});
  EXPECT_EQ(relisted["files"][0]["url"], songs["files"][0]["url"]) << "a file keeps its path for the run";
}

TEST_F(FolderBrowserTest, ASecondChooseWhileThePanelIsOpenGetsNull) {
  chooser->hold = true;
  chooser->answer = root.path();
  auto first = post({{"action", "choose"}});
  // Runs until the first request waits at the chooser's gate, so the second one arrives while the
  // panel counts as open.
  settle(context);
  EXPECT_TRUE(bridge->choosing());
  auto second = post({{"action", "choose"}});
  settle(context);
  ASSERT_TRUE(second->answered);
  // The second request is answered at once with null, as if cancelled, and does not disturb the
  // first.
  EXPECT_EQ(second->value, json(nullptr));
  EXPECT_FALSE(first->answered);
  chooser->gate.open();
  settle(context);
  ASSERT_TRUE(first->value);
  EXPECT_EQ((*first->value)["name"], root.path().filename().string());
  EXPECT_FALSE(bridge->choosing());
}

TEST_F(FolderBrowserTest, AListingThatEndsAfterANewChoiceIsRefused) {
  const json first = choose(root.path());
  chooser->answer = root.path() / "Album";
  auto chosen = post({{"action", "choose"}});
  // Both messages are queued before anything runs. The listing begins with an id that is still
  // known, and the new choice replaces the tree before it ends. That is why it gets folderChanged
  // and not chooseFirst.
  auto listing = post({{"action", "list"}, {"id", first["id"]}});
  settle(context);
  EXPECT_EQ(listing->error, std::string(FolderBrowserBridge::folderChanged));
  // A listing overtaken this way must not register its files, since the page never receives their
  // paths.
  EXPECT_TRUE(registered.empty()) << "no paths were handed out";
  EXPECT_EQ((*chosen->value)["name"], "Album");
}

TEST_F(FolderBrowserTest, FoldersThatAreGoneOrReachedThroughLinksCannotBeOpenedOrShown) {
  const json chosen = choose(root.path());
  const json listed = value({{"action", "list"}, {"id", chosen["id"]}});
  const std::string empty = (*entry(listed["directories"], "Empty"))["id"];
  EXPECT_EQ(value({{"action", "finder"}, {"id", empty}}), true);
  EXPECT_EQ(shown, (std::vector<fs::path>{root.path() / "Empty"}));
  showWorks = false;
  EXPECT_EQ(error({{"action", "finder"}, {"id", empty}}), FolderBrowserBridge::cannotShow);
  // The id is still known but its folder is gone, so the errors speak of opening and showing, not
  // of choosing first.
  fs::remove(root.path() / "Empty");
  EXPECT_EQ(error({{"action", "list"}, {"id", empty}}), FolderBrowserBridge::cannotOpen);
  EXPECT_EQ(error({{"action", "finder"}, {"id", empty}}), FolderBrowserBridge::cannotShow);

  fs::create_symlink(root.path(), root.path().parent_path() / (root.path().filename().string() + "-link"));
  const fs::path linked = root.path().parent_path() / (root.path().filename().string() + "-link");
  EXPECT_TRUE(FolderListing::isDirectory(root.path()));
  EXPECT_FALSE(FolderListing::isDirectory(linked));
  // "Album" is a real folder, but the path to it passes through a link. Checking only the last
  // part of a path would let it in.
  EXPECT_FALSE(FolderListing::isDirectory(linked / "Album"));
  EXPECT_THROW(FolderListing::contentsOf(linked / "Album"), LibraryError);
  EXPECT_FALSE(FolderListing::isDirectory(root.path() / "Album" / "01 Song.flac"));
  // The link lies beside the temporary folder, not in it, so the test removes it itself.
  fs::remove(linked);
}

}  // namespace
}  // namespace quillmere::library
