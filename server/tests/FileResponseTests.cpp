// File answers: byte ranges, HEAD, refusal of symbolic links, streaming in
// blocks, early ends, and descriptors given back whatever the client does.
#include "server/FileResponse.hpp"
#include "server/tests/support/TestServer.hpp"

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

using namespace quillmere::server;
using namespace quillmere::server::testing;
using namespace std::chrono_literals;

namespace {

// The fixed seed gives the same bytes on every run, and the lack of a short repeating pattern
// makes a skipped, repeated or swapped block visible in a comparison.
std::string patternBytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::mt19937 random(7);
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// Serves files from a temporary folder under folder-media paths.
struct MediaServer {
  explicit MediaServer(ServerTiming timing = {}) : test(timing) {}
  TestServer test;
  // Maps a folder-media path to the file and returns that path for the request. Use a different
  // name for each file within one server, so that one mapping cannot stand in for another.
  std::string publish(const std::filesystem::path& file, const std::string& name) {
    const std::string path = test.server().folderMediaRoot() + "/track/" + name;
    test.server().addFolderMedia({{path, file}});
    return path;
  }
};

// Collects what sendFile writes, standing in for a socket.
class RecordingConnection : public Connection {
 public:
  // Copies the bytes before reporting completion, since the buffers need only last until then. The
  // lock is released before done runs: done may write or close again on this same thread, and the
  // mutex is not recursive.
  void write(std::vector<asio::const_buffer> buffers, WriteDone done) override {
    {
      std::lock_guard lock(mutex_);
      for (const auto& buffer : buffers) bytes_.append(static_cast<const char*>(buffer.data()), buffer.size());
    }
    done({});
  }
  void close() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  // Waits up to 5 s and then returns everything written. The predicate also covers a close that
  // came before the wait began. On a timeout the marker text makes the caller's comparison fail
  // instead of letting the test hang.
  std::string waitForClose() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return closed_; });
    return closed_ ? bytes_ : "(not closed)";
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string bytes_;
  bool closed_ = false;
};

// Opens a connection, asks for `path` and waits for the first bytes of the answer.
int startDownload(std::uint16_t port, const std::string& path) {
  // Receiving the first bytes proves that the server has opened the file and begun its answer, so
  // what the test does next happens mid-stream. The caller must close the returned descriptor.
  const int fd = connectTo(port);
  const std::string request = requestText(port, "GET", path);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char block[4096];
  EXPECT_GT(::recv(fd, block, sizeof block, 0), 0);
  return fd;
}

// Reads the rest of a download that must end early: only what was already in
// flight arrives (a few socket buffers), far from the whole file.
void expectCutShort(int fd, std::uintmax_t size) {
  // The descriptor is closed before the assertions, since a failed ASSERT returns from this helper
  // at once and would leak it.
  const auto rest = readToClose(fd, 10000);
  ::close(fd);
  ASSERT_TRUE(rest.has_value()) << "the connection stayed open";
  // For a 64 MiB file the bound is 16 MiB, which leaves ample room for buffered data.
  EXPECT_LT(rest->size(), size / 4);
}

}  // namespace

TEST(FileResponse, AnswersEachRangeFormOfAThousandByteFile) {
  MediaServer media;
  const std::string content = patternBytes(1000);
  const auto path = media.publish(media.test.folder().write("a.mp3", content), "a");

  struct Case {
    std::string range;  // empty: no Range line
    std::string status;
    std::optional<std::string> contentRange;
    std::size_t first, length;
  };
  // Ends past the file are clamped: bytes=900-5000 becomes 900-999, and a suffix of 5000 takes the
  // whole file yet is still a 206. The unit's case does not matter. Malformed values, several
  // ranges and an unknown unit get the same 416 as a range outside the file, not the whole file.
  const Case cases[] = {
      {"", "200 OK", std::nullopt, 0, 1000},
      {"bytes=0-499", "206 Partial Content", "bytes 0-499/1000", 0, 500},
      {"bytes=500-", "206 Partial Content", "bytes 500-999/1000", 500, 500},
      {"bytes=-100", "206 Partial Content", "bytes 900-999/1000", 900, 100},
      {"bytes=-5000", "206 Partial Content", "bytes 0-999/1000", 0, 1000},
      {"bytes=900-5000", "206 Partial Content", "bytes 900-999/1000", 900, 100},
      {"BYTES=0-1", "206 Partial Content", "bytes 0-1/1000", 0, 2},
      {"bytes=1000-", "416 Range Not Satisfiable", "bytes */1000", 0, 0},
      {"bytes=5-2", "416 Range Not Satisfiable", "bytes */1000", 0, 0},
      {"bytes=-0", "416 Range Not Satisfiable", "bytes */1000", 0, 0},
      {"bytes=-", "416 Range Not Satisfiable", "bytes */1000", 0, 0},
      {"bytes=0-1,5-6", "416 Range Not Satisfiable", "bytes */1000", 0, 0},
      {"bytes=abc-", "416 Range Not Satisfiable", "bytes */1000", 0, 0},
      {"items=0-1", "416 Range Not Satisfiable", "bytes */1000", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    const Reply reply = media.test.get(path, c.range.empty() ? std::vector<std::string>{}
                                                             : std::vector<std::string>{"Range: " + c.range});
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 " + c.status);
    EXPECT_EQ(reply.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(reply.header("Content-Range"), c.contentRange);
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(c.length));
    // In this table only the 416 rows have length 0, so the length also tells which content type
    // to expect.
    EXPECT_EQ(reply.header("Content-Type"), c.length ? "audio/mpeg" : "text/plain");
    EXPECT_EQ(reply.body, content.substr(c.first, c.length));
  }

  // The range line is found whatever its case and spacing; HEAD sends the head alone.
  const Reply head = media.test.get(path, {"range:\tbytes=0-99  "}, "HEAD");
  // HEAD honours the range like GET: bytes 0 to 99 inclusive make a Content-Length of 100, with no
  // body following.
  EXPECT_EQ(head.statusLine, "HTTP/1.1 206 Partial Content");
  EXPECT_EQ(head.header("Content-Length"), "100");
  EXPECT_EQ(head.header("Content-Range"), "bytes 0-99/1000");
  EXPECT_EQ(head.body, "");
}

TEST(FileResponse, EmptyFileHasNoSatisfiableRange) {
  MediaServer media;
  const auto path = media.publish(media.test.folder().write("empty.ogg", ""), "empty");
  const Reply whole = media.test.get(path);
  EXPECT_EQ(whole.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(whole.header("Content-Length"), "0");
  EXPECT_EQ(whole.body, "");
  // Even the first offset, 0, lies outside a file of size 0, so an open range that would fit any
  // other file gets 416 here.
  const Reply ranged = media.test.get(path, {"Range: bytes=0-"});
  EXPECT_EQ(ranged.statusLine, "HTTP/1.1 416 Range Not Satisfiable");
  EXPECT_EQ(ranged.header("Content-Range"), "bytes */0");
}

TEST(FileResponse, StreamsLargeFilesAndRangesAcrossBlockBoundaries) {
  MediaServer media;
  // Three full blocks and a short one of 12345 bytes, so that both the repeated step and the
  // partial last read are exercised.
  const std::string content = patternBytes(3 * fileChunkSize + 12345);
  const auto path = media.publish(media.test.folder().write("big.wav", content), "big");
  EXPECT_EQ(media.test.get(path).body, content);
  // The range starts 72 bytes before 131072 and ends 84 past 393216, which is 3 * 131072. Both
  // ends are inclusive, hence the + 1 below: 262301 bytes.
  const Reply middle = media.test.get(path, {"Range: bytes=131000-393300"});
  EXPECT_EQ(middle.header("Content-Range"), "bytes 131000-393300/" + std::to_string(content.size()));
  EXPECT_EQ(middle.body, content.substr(131000, 393300 - 131000 + 1));
}

TEST(FileResponse, RefusesSymbolicLinksFoldersAndPipesWithoutHanging) {
  MediaServer media;
  auto& folder = media.test.folder();
  const auto real = folder.write("music/real.mp3", "real");
  // One link is the file itself and the other is a folder on the way to it. The second shows that
  // checking the last path component alone is not enough.
  std::filesystem::create_symlink(real, folder.path() / "music/link.mp3");
  std::filesystem::create_directory_symlink(folder.path() / "music", folder.path() / "linked");
  std::filesystem::create_directories(folder.path() / "music/folder.mp3");
  // Opening a pipe for reading normally blocks until a writer appears, and none ever does here. A
  // server that opened it that way would hang instead of answering 404.
  ASSERT_EQ(::mkfifo((folder.path() / "music/pipe.mp3").c_str(), 0600), 0);

  struct Case {
    std::filesystem::path file;
    std::string status;
  };
  // The last three rows name the real file by other spellings, with "..", with a doubled slash and
  // as a relative path. They are refused although two of them would resolve to a file that exists.
  const Case cases[] = {
      {real, "200 OK"},
      {folder.path() / "music/link.mp3", "404 Not Found"},
      {folder.path() / "linked/real.mp3", "404 Not Found"},
      {folder.path() / "music/folder.mp3", "404 Not Found"},
      {folder.path() / "music/pipe.mp3", "404 Not Found"},
      {folder.path() / "music/missing.mp3", "404 Not Found"},
      {folder.path() / "music/../music/real.mp3", "404 Not Found"},
      {folder.path() / "music//real.mp3", "404 Not Found"},
      {"music/real.mp3", "404 Not Found"},
  };
  int index = 0;
  for (const auto& c : cases) {
    // A new name for each case keeps an earlier mapping from answering for a later one.
    const auto path = media.publish(c.file, std::to_string(index++));
    const Reply reply = media.test.get(path);
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 " + c.status) << c.file;
    if (c.status != "200 OK") {
      EXPECT_EQ(reply.header("Accept-Ranges"), std::nullopt) << c.file;
    }
  }
}

TEST(FileResponse, ExtraLinesGoOnEveryAnswerButTheUnreadableOne) {
  TemporaryFolder folder;
  const auto file = folder.write("a.flac", "0123456789");
  asio::thread_pool workers(1);
  const auto owner = std::make_shared<int>();
  const StreamContext context{workers.get_executor(), workers.get_executor(), owner, {}};
  const std::vector<std::string> cors{"Access-Control-Allow-Origin: *", "Cross-Origin-Resource-Policy: cross-origin"};
  const auto answer = [&](const std::filesystem::path& path, std::optional<std::string> range) {
    auto connection = std::make_shared<RecordingConnection>();
    sendFile(connection, FileRequest{path, "audio/flac", std::move(range), false, cors}, context);
    return connection->waitForClose();
  };
  const std::string fixed = "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
  const std::string corsLines = "Access-Control-Allow-Origin: *\r\nCross-Origin-Resource-Policy: cross-origin\r\n";
  EXPECT_EQ(answer(file, "bytes=2-3"), "HTTP/1.1 206 Partial Content\r\nContent-Type: audio/flac\r\nContent-Length: 2\r\n" +
                                           fixed + corsLines +
                                           "Accept-Ranges: bytes\r\nContent-Range: bytes 2-3/10\r\n\r\n23");
  EXPECT_EQ(answer(file, "bytes=20-"), "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Type: text/plain\r\n"
                                       "Content-Length: 0\r\n" + fixed + corsLines +
                                           "Accept-Ranges: bytes\r\nContent-Range: bytes */10\r\n\r\n");
  EXPECT_EQ(answer(folder.path() / "missing.flac", std::nullopt),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n" + fixed + corsLines + "\r\n");
}

TEST(FileResponse, FileTruncatedWhileStreamingEndsTheBodyEarly) {
  MediaServer media;
  const auto file = media.test.folder().write("long.mp3", "");
  constexpr std::uintmax_t size = 64ull << 20;
  // Extends the empty file to 64 MiB without writing the data, which keeps the test quick while
  // the answer stays far too large for the socket buffers.
  std::filesystem::resize_file(file, size);
  const auto path = media.publish(file, "long");

  const int fd = startDownload(media.test.port(), path);
  // Must come after the download has started: the head has already promised 64 MiB, and the file
  // now ends at 1 MiB. Since the promised length cannot be taken back, closing the connection is
  // how the client learns that the body is incomplete.
  std::filesystem::resize_file(file, 1 << 20);
  expectCutShort(fd, size);
}

TEST(FileResponse, StreamsStopWhenTheServerIsGoneAndStopRefusesNewConnections) {
  MediaServer media;
  const auto file = media.test.folder().write("long.mp3", "");
  constexpr std::uintmax_t size = 64ull << 20;
  std::filesystem::resize_file(file, size);
  const auto path = media.publish(file, "long");
  const std::uint16_t port = media.test.port();

  media.test.server().stop();
  // connectTo answers a negative value when the connection is refused.
  EXPECT_LT(connectTo(port), 0);

  // Stopping only ends accepting; this connection was accepted before.
  MediaServer second;
  // The file lives in the first server's folder. That server object is declared earlier and so
  // destroyed later, which keeps the file in place throughout this download.
  const auto secondPath = second.publish(file, "long");
  const int fd = startDownload(second.test.port(), secondPath);
  // Called while the client is not reading and most of the file is still unsent, so the stream has
  // to be abandoned and not run to its end.
  second.test.release();
  expectCutShort(fd, size);
}

TEST(FileResponse, AbandonedConnectionsGiveBackEveryDescriptor) {
  // A short head limit lets the server drop the connections that never finish a request within the
  // test's patience.
  MediaServer media({.requestHeadLimit = 300ms});
  const auto file = media.test.folder().write("long.mp3", "");
  std::filesystem::resize_file(file, 32ull << 20);
  const auto path = media.publish(file, "long");
  const std::uint16_t port = media.test.port();
  // Let the server settle: its first connection must not count as a leak.
  // (The client sees the end of an answer just before the server's close()
  // returns, so the count may still drop a little after this.)
  media.test.get("/");
  // Client and server share this process, so the count covers both ends of every connection.
  const std::size_t before = openDescriptorCount();

  std::vector<int> silent;
  // Each of the four ways to leave is used 30 times, so even an occasional leak should lift the
  // count above the starting value.
  for (int i = 0; i < 120; ++i) {
    const int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    std::string bytes;
    switch (i % 4) {
      case 0: break;                                  // connect, say nothing, leave
      case 1: bytes = "GET / HTTP/1.1\r\nHost: "; break;  // a head cut short
      case 2: bytes = requestText(port, "GET", path); break;  // leave mid-stream
      case 3: bytes = requestText(port, "GET", path, {"Range: bytes=1000-"}); break;
    }
    if (!bytes.empty()) ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // Waiting for the first bytes makes sure that the file is open and streaming when the client
    // leaves. Otherwise the connection might go before the server had anything to give back.
    if (i % 4 >= 2) {
      char block[1024];
      ::recv(fd, block, sizeof block, 0);
    }
    // Keeps twelve, i = 0, 10, up to 110. Their i % 4 alternates between 0 and 2, so six have sent
    // nothing and six are downloads left unread after their first block.
    if (i % 10 == 0)
      silent.push_back(fd);  // held open: only the deadline ends these
    else
      ::close(fd);
  }
  // Deadlines, not counts of tries: on a loaded machine one 32 MiB stream, or
  // TCP telling the server that a peer went away, can take seconds. A
  // descriptor that is really kept stays past any deadline.
  const auto patience = [](std::chrono::steady_clock::time_point end) {
    // Clamped at 0, so that a deadline already past gives no negative timeout.
    return static_cast<int>(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count()));
  };
  // One deadline shared by all twelve reads, not 20 s for each.
  const auto readsEnd = std::chrono::steady_clock::now() + 20s;
  // Reading the six downloads to their end lets their streams finish, while the six that sent
  // nothing are ended by the head limit. The test's own ends must be closed before counting, or
  // they would look like leaks.
  for (int fd : silent) {
    (void)readToClose(fd, patience(readsEnd));
    ::close(fd);
  }
  const auto releaseEnd = std::chrono::steady_clock::now() + 20s;
  std::size_t after = openDescriptorCount();
  // Stops as soon as the count is back at the starting value, so the full 20 s are spent only when
  // a descriptor stays open.
  while (after > before && std::chrono::steady_clock::now() < releaseEnd) {
    std::this_thread::sleep_for(50ms);
    after = openDescriptorCount();
  }
  EXPECT_LE(after, before) << openDescriptorList();
}
