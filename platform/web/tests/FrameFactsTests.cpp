#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/web/FrameFacts.hpp"
#include "platform/web/WebProcessExtension.hpp"

namespace quillmere::platform {
namespace {

using Source = FrameFacts::Source;

TEST(FrameFacts, ANavigationIsAFramesWhenItsReferrerNamesThatFramesDocumentAndNotThePage) {
  FrameFacts facts;
  const std::string page = "http://127.0.0.1:41973/";
  facts.documentStarted({1, true, page});
  facts.documentStarted({2, false, "https://embed.example/embed/abcdefghijk?autoplay=1"});
  facts.documentStarted({3, false, "http://127.0.0.1:41973/lyrics.html"});
  struct Case {
    std::optional<std::string> referrer;
    Source expected;
  } cases[] = {
      {std::nullopt, {true, page}},  // no Referer: the page, the stricter reading
      {"", {true, page}},
      {page, {true, page}},
      {"https://embed.example/", {false, "https://embed.example/"}},  // a cross-origin frame: its origin only
      {"https://embed.example/embed/abcdefghijk?autoplay=1", {false, "https://embed.example/embed/abcdefghijk?autoplay=1"}},
      {"http://127.0.0.1:41973/lyrics.html", {false, "http://127.0.0.1:41973/lyrics.html"}},
      {"https://elsewhere.example/", {true, "https://elsewhere.example/"}},  // no frame of ours: the page
  };
  for (const auto& c : cases) EXPECT_EQ(facts.sourceOf(c.referrer), c.expected) << c.referrer.value_or("(none)");

  // A new page ends the frames of the old one.
  facts.documentStarted({1, true, "http://127.0.0.1:41973/next.html"});
  EXPECT_EQ(facts.sourceOf("https://embed.example/"), (Source{true, "https://embed.example/"}));
  EXPECT_EQ(facts.documents().size(), 1u);
}

TEST(FrameFacts, AFileChooserIsTheMainFramesInputsWhileItsClickIsDispatched) {
  FrameFacts facts;
  facts.documentStarted({1, true, "http://127.0.0.1:41973/"});
  facts.documentStarted({2, false, "https://embed.example/"});
  EXPECT_FALSE(facts.fileChooserDocument()) << "a chooser asked for by script, without a click";
  facts.fileInputActivated(2, "https://embed.example/");
  EXPECT_FALSE(facts.fileChooserDocument()) << "a subframe's input";
  facts.fileInputActivated(1, "http://127.0.0.1:41973/");
  EXPECT_EQ(facts.fileChooserDocument(), "http://127.0.0.1:41973/");
  facts.fileInputEnded(2);
  EXPECT_TRUE(facts.fileChooserDocument());
  facts.fileInputEnded(1);
  EXPECT_FALSE(facts.fileChooserDocument()) << "the click is over";
  facts.fileInputActivated(1, "http://127.0.0.1:41973/");
  facts.clear();
  EXPECT_FALSE(facts.fileChooserDocument()) << "the web process ended";
  EXPECT_FALSE(facts.mainDocument());
}

// An installed program finds the extension under its prefix; anything else,
// in the build.
TEST(WebProcessExtension, UnderTheInstallPrefixElseInTheBuild) {
  namespace fs = std::filesystem;
  const fs::path prefix = fs::temp_directory_path() / ("extension-prefix-" + std::to_string(::getpid()));
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "lib" / "quillmere" / "web-extensions");
  const auto built = webProcessExtensionFolder(prefix / "bin" / "quillmere");
  ASSERT_TRUE(built) << "the build's own module";
  EXPECT_EQ(built->filename(), "web-extensions");
  EXPECT_NE(built->parent_path(), fs::weakly_canonical(prefix / "lib" / "quillmere")) << "no module installed yet";
  std::ofstream(prefix / "lib" / "quillmere" / "web-extensions" / "libquillmere-frame-facts.so") << "module";
  EXPECT_EQ(webProcessExtensionFolder(prefix / "bin" / "quillmere"),
            fs::weakly_canonical(prefix / "lib" / "quillmere" / "web-extensions"));
  fs::remove_all(prefix);
}

}  // namespace
}  // namespace quillmere::platform
