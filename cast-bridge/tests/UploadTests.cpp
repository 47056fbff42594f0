// Files the page copies in base64 chunks: what "beginFile" accepts, that the
// file is private and exact, and that a refused or failed chunk never leaves
// the file otherwise than it was.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>

#include "cast-bridge/CastTexts.hpp"
#include "cast-bridge/tests/support/BridgeHarness.hpp"
#include "platform/runtime/Base64.hpp"

namespace quillmere::cast::testing {
namespace {

class Uploads : public BridgeHarness {
 protected:
  std::string begin(const std::string& size, const std::string& extension) {
    return value({{"action", "beginFile"}, {"size", size}, {"ext", extension}}).get<std::string>();
  }
  Answer append(const std::string& id, const std::string& bytes) {
    return ask({{"action", "appendFile"}, {"file", id}, {"data", platform::base64Encode(platform::asBytes(bytes))}});
  }
  std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  fs::path fileOf(const std::string& id, const std::string& extension) {
    return work / "temporary" / ("quillmere-cast-" + id + "." + extension);
  }
};

TEST_F(Uploads, WhatBeginFileAccepts) {
  connect();
  struct Case {
    const char* size;
    const char* extension;
    bool accepted;
  } cases[] = {
      {"536870912", "MP3", true}, {"1", "mp4", true},       {"+20", "flac", true},     {"536870913", "mp3", false},
      {"0", "mp3", false},        {"-5", "mp3", false},     {"12 ", "mp3", false},     {"1.5", "mp3", false},
      {"", "mp3", false},         {"100", "m4b", false},    {"100", "mp3x", false},    {"100", "mp3!", false},
      {"100", "", false},         {"100", "opus", true},    {"100", "caf", true},      {"100", "webm", true},
  };
  for (const auto& c : cases) {
    const Answer answer = ask({{"action", "beginFile"}, {"size", c.size}, {"ext", c.extension}});
    EXPECT_EQ(answer.value.has_value(), c.accepted) << c.size << " " << c.extension << " " << answer.error;
    if (!c.accepted) {
      EXPECT_EQ(answer.error, texts::unsupportedUpload);
    }
  }
  EXPECT_EQ(error({{"action", "beginFile"}, {"ext", "mp3"}}), texts::unsupportedUpload);
  EXPECT_EQ(temporaryFiles().size(), 1u) << "each begin replaced the one before";
}

TEST_F(Uploads, ChunksArriveExactlyInAPrivateFileAndRefusedChunksChangeNothing) {
  connect();
  const std::string first = begin("10", "wav");
  const std::string id = begin("10", "wav");
  EXPECT_EQ(id, platform::Uuid::parse(id)->upperText()) << "the id is upper case";
  EXPECT_EQ(temporaryFiles(), std::set<std::string>{fileOf(id, "wav").filename().string()}) << "the first is gone";
  const fs::path file = fileOf(id, "wav");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  EXPECT_EQ(append(first, "abc").error, texts::cannotReadFile) << "the replaced id";
  std::string lower = id;
  for (auto& c : lower) c = static_cast<char>(std::tolower(c));
  EXPECT_EQ(append(lower, "abc").error, texts::cannotReadFile);
  EXPECT_TRUE(append(id, "abcd").value.has_value());
  EXPECT_EQ(append(id, "efghijk").error, texts::cannotReadFile) << "one byte past the announced size";
  for (const char* data : {"", "ZWZn\naGlq", "ZWZnaGlq===", "ZW Zn", "@@@@"}) {
    EXPECT_EQ(error({{"action", "appendFile"}, {"file", id}, {"data", data}}), texts::cannotReadFile) << data;
  }
  EXPECT_EQ(error({{"action", "appendFile"}, {"file", id}, {"data", std::string(700004, 'A')}}), texts::cannotReadFile);
  EXPECT_EQ(contents(file), "abcd");
  EXPECT_TRUE(append(id, "efghij").value.has_value());
  EXPECT_EQ(contents(file), "abcdefghij");

  EXPECT_EQ(value({{"action", "discardFile"}, {"file", first}}), true);
  EXPECT_TRUE(fs::exists(file)) << "another id keeps the pending upload";
  EXPECT_EQ(value({{"action", "discardFile"}, {"file", id}}), true);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(value({{"action", "discardFile"}}), true);
  EXPECT_EQ(error({{"action", "appendFile"}, {"file", id}, {"data", "YQ=="}}), texts::cannotReadFile);
}

TEST_F(Uploads, AChunkThatFailsHalfWrittenIsCutBackSoItsRetryLandsWhereItBelongs) {
  connect();
  const std::string id = begin("12", "mp3");
  const fs::path file = fileOf(id, "mp3");
  ASSERT_TRUE(append(id, "0123").value.has_value());
  // The file size limit lets the next chunk in only halfway.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit limit = old;
  limit.rlim_cur = 6;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const Answer failed = append(id, "4567");
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(failed.error, texts::cannotReach);
  EXPECT_EQ(contents(file), "0123");
  ASSERT_TRUE(append(id, "4567").value.has_value());
  ASSERT_TRUE(append(id, "89ab").value.has_value());
  EXPECT_EQ(contents(file), "0123456789ab");
}

TEST_F(Uploads, PendingUploadsGoWithDisconnectALostConnectionAndClose) {
  struct Case {
    const char* name;
    std::function<void()> end;
  } cases[] = {
      {"disconnect", [this] { value({{"action", "disconnect"}}); }},
      {"lost", [this] {
         session->connected = false;
         value({{"action", "status"}});
       }},
      {"close", [this] { bridge->close(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connect();
    begin("5", "ogg");
    ASSERT_EQ(temporaryFiles().size(), 1u);
    c.end();
    EXPECT_TRUE(temporaryFiles().empty());
  }
}

}  // namespace
}  // namespace quillmere::cast::testing
