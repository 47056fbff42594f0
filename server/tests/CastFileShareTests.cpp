/*
 * Checks Cast sharing over real loopback sockets: a share opens a listener for one file under an
 * unguessable path, and the tests talk to it as a receiver would. share() runs the opening
 * coroutine and hands back the result or its exception, addressOf() splits the published URL into
 * port and path, and ask() sends a raw request there. The tests cover answers and CORS lines, the
 * connection limit, stopping during a transfer, the ready deadline, and the mapping from player
 * URLs back to files. Shares opened successfully are ended with stopCastShare before the
 * TestServer goes out of scope.
 */
#include "server/CastFailure.hpp"
#include "server/CastFileShare.hpp"
#include "server/tests/support/TestServer.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <thread>

namespace quillmere::server {
namespace {

using testing::Reply;
using testing::TestServer;

// The order matters as well as the text, because hasCorsLines looks for these lines as one
// unbroken run.
const std::vector<std::string> kCorsLines = {
    "Access-Control-Allow-Origin: *",
    "Access-Control-Allow-Methods: GET, HEAD, OPTIONS",
    "Access-Control-Allow-Headers: Range",
    "Access-Control-Expose-Headers: Content-Range, Accept-Ranges",
    "Access-Control-Allow-Private-Network: true",
    "Cross-Origin-Resource-Policy: cross-origin",
};

// Opens a share as the Cast bridge does: from a thread of its own, waiting
// until the share is ready or has failed.
std::shared_ptr<CastFileShare> share(TestServer& test, const std::filesystem::path& file, const std::string& type,
                                     const char* host = "127.0.0.1") {
  // The coroutine needs a thread other than the test's own, which blocks in join() until the
  // coroutine has finished.
  asio::thread_pool caller(1);
  auto opened =
      asio::co_spawn(caller, test.server().shareForCast(file, type, asio::ip::make_address(host)), asio::use_future);
  // After join() the future is ready, so get() does not wait. It rethrows whatever the coroutine
  // threw with its type intact, which the IPv6 and deadline tests rely on to catch
  // std::system_error and CastFailure.
  caller.join();
  return opened.get();
}

struct ShareAddress {
  std::uint16_t port;
  std::string path;
};

ShareAddress addressOf(const CastFileShare& share) {
  // Accepts only the IPv4 loopback host, a lower-case hexadecimal id in 8-4-4-4-12 form and a
  // lower-case extension. A share on another host, such as ::1, needs a pattern of its own.
  static const std::regex form(R"(http://127\.0\.0\.1:(\d+)(/audio/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.[a-z0-9]*))");
  std::smatch match;
  // Throws instead of recording an expectation, since without a match there is no address to
  // return and the rest of the test would be meaningless.
  if (!share.url || !std::regex_match(*share.url, match, form)) throw std::runtime_error("unexpected share URL");
  return {static_cast<std::uint16_t>(std::stoi(match[1])), match[2]};
}

// Sends the lines exactly as given, with no Host line added, so a test controls the case and
// spacing of each header.
Reply ask(const ShareAddress& address, const std::string& method, const std::string& target,
          const std::vector<std::string>& lines = {}) {
  std::string request = method + " " + target + " HTTP/1.1\r\n";
  for (const auto& line : lines) request += line + "\r\n";
  return testing::exchange(address.port, request + "\r\n");
}

// The CORS lines close the head (the file sender adds its own lines after them).
bool hasCorsLines(const Reply& reply) {
  const auto& lines = reply.headLines;
  // std::search answers end() when a line is missing, changed or out of order. The second
  // condition rejects a head that also carries the same-origin policy, which would contradict the
  // cross-origin one.
  const auto at = std::search(lines.begin(), lines.end(), kCorsLines.begin(), kCorsLines.end());
  return at != lines.end() &&
         std::find(lines.begin(), lines.end(), "Cross-Origin-Resource-Policy: same-origin") == lines.end();
}

TEST(CastFileShare, servesItsOneFileWithRangesAndCorsLines) {
  TestServer test;
  std::string bytes(1000, '\0');
  // Letters repeat every 26 bytes, so a body cut at a wrong offset shows up: byte 0 is 'a', byte
  // 900 is 'q' because 900 % 26 is 16.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  const auto file = test.folder().write("Music/Track.M4A", bytes);
  const auto first = share(test, file, "audio/mp4");
  const auto second = share(test, file, "audio/mp4");
  const ShareAddress address = addressOf(*first);
  // Sharing the same file twice must give two different paths, so one share's URL does not reveal
  // the other's.
  EXPECT_NE(addressOf(*second).path, address.path);
  EXPECT_TRUE(address.path.ends_with(".m4a"));

  struct Case {
    std::string method, target;
    std::vector<std::string> lines;
    std::string status;
    bool cors;
    std::string body;
  };
  const std::string& path = address.path;
  // Differs from the real path only in the case of the extension, to show that paths are compared
  // exactly.
  const std::string upper = std::regex_replace(path, std::regex("m4a$"), "M4A");
  // The right path with a method other than GET or HEAD still gets CORS lines; a wrong path gets a
  // bare 404, even for OPTIONS. These run before the file requests so that wasRequested() can be
  // checked in between.
  const Case refusals[] = {
      {"OPTIONS", path, {}, "204 No Content", true, ""},
      {"POST", path, {}, "405 Method Not Allowed", true, ""},
      {"GET", path + "?x=1", {}, "404 Not Found", false, ""},
      {"OPTIONS", path + "?x=1", {}, "404 Not Found", false, ""},
      {"GET", path + "/", {}, "404 Not Found", false, ""},
      {"GET", upper, {}, "404 Not Found", false, ""},
      {"GET", "/audio/", {}, "404 Not Found", false, ""},
  };
  for (const auto& c : refusals) {
    const Reply reply = ask(address, c.method, c.target, c.lines);
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 " + c.status) << c.method << " " << c.target;
    EXPECT_EQ(hasCorsLines(reply), c.cors) << c.method << " " << c.target;
    EXPECT_EQ(reply.header("Content-Length"), "0") << c.method << " " << c.target;
    EXPECT_EQ(reply.body, "");
  }
  EXPECT_EQ(testing::exchange(address.port, "GET\r\n\r\n").statusLine, "HTTP/1.1 404 Not Found");
  // Neither a preflight nor a refused request counts as the receiver asking for the file.
  EXPECT_FALSE(first->wasRequested());

  // A suffix range counts from the end: bytes=-100 of 1000 starts at 900. An offset of 2000 lies
  // past the end, so it gets 416, still with CORS lines.
  const Case files[] = {
      {"GET", path, {}, "200 OK", true, bytes},
      {"GET", path, {"range:bytes=0-499"}, "206 Partial Content", true, bytes.substr(0, 500)},
      {"GET", path, {"RANGE: \tbytes=-100"}, "206 Partial Content", true, bytes.substr(900)},
      {"GET", path, {"Range: bytes=2000-"}, "416 Range Not Satisfiable", true, ""},
  };
  for (const auto& c : files) {
    const Reply reply = ask(address, c.method, c.target, c.lines);
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 " + c.status) << c.lines.size();
    EXPECT_TRUE(hasCorsLines(reply));
    EXPECT_EQ(reply.body, c.body);
  }
  EXPECT_EQ(ask(address, "GET", path, {"Range: bytes=0-499"}).header("Content-Range"), "bytes 0-499/1000");
  EXPECT_EQ(ask(address, "GET", path).header("Content-Type"), "audio/mp4");
  EXPECT_TRUE(first->wasRequested());

  // The flag belongs to one share, so the requests to the first have not touched the second. A
  // HEAD is enough to set it.
  EXPECT_FALSE(second->wasRequested());
  const Reply head = ask(addressOf(*second), "HEAD", addressOf(*second).path);
  EXPECT_EQ(head.header("Content-Length"), "1000");
  EXPECT_EQ(head.body, "");
  EXPECT_TRUE(second->wasRequested());
  test.server().stopCastShare(first);
  test.server().stopCastShare(second);
}

TEST(CastFileShare, anIpv6HostIsBracketedInTheUrl) {
  TestServer test;
  const auto file = test.folder().write("a.flac", "fLaC");
  std::shared_ptr<CastFileShare> shared;
  try {
    // A std::system_error here is taken to mean that ::1 cannot be used on this machine, and the
    // test is skipped.
    shared = share(test, file, "audio/flac", "::1");
  } catch (const std::system_error&) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  // An IPv6 address needs brackets so that its colons are not read as the port separator. The id
  // is 36 characters: 32 hexadecimal digits and 4 hyphens.
  EXPECT_TRUE(std::regex_match(*shared->url, std::regex(R"(http://\[::1\]:\d+/audio/[0-9a-f-]{36}\.flac)"))) << *shared->url;
  test.server().stopCastShare(shared);
}

TEST(CastFileShare, keepsAtMostTwelveConnectionsOpen) {
  TestServer test;
  const auto file = test.folder().write("a.mp3", "mp3 bytes");
  const auto shared = share(test, file, "audio/mpeg");
  const ShareAddress address = addressOf(*shared);

  std::vector<int> open;
  // These connections send nothing; merely being open must use up the twelve places.
  for (int i = 0; i < 12; ++i) open.push_back(testing::connectTo(address.port));
  // The 13th is closed at once, without an answer.
  const int thirteenth = testing::connectTo(address.port);
  // A complete, valid request is sent so that the missing answer can only come from the limit.
  // MSG_NOSIGNAL matters because the server may already have closed, and SIGPIPE would end the
  // test program.
  const std::string request = "GET " + address.path + " HTTP/1.1\r\n\r\n";
  ::send(thirteenth, request.data(), request.size(), MSG_NOSIGNAL);
  EXPECT_EQ(testing::readToClose(thirteenth, 5000), "");
  ::close(thirteenth);

  // Once one of the twelve has gone, a new connection is served.
  ::close(open.back());
  // Removed from the list so the final loop does not close the same number twice, by when it could
  // belong to another descriptor.
  open.pop_back();
  bool served = false;
  // The server learns of the closed connection a little later, so early attempts may still be
  // turned away. The pauses add up to at most 100 * 20 ms, or 2 s.
  for (int attempt = 0; attempt < 100 && !served; ++attempt) {
    served = ask(address, "GET", address.path).body == "mp3 bytes";
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(served);
  for (int fd : open) ::close(fd);
  test.server().stopCastShare(shared);
}

TEST(CastFileShare, stopCastShareCutsTransfersAndClosesTheListener) {
  TestServer test;
  const auto file = test.folder().write("long.wav", "");
  // Growing the empty file gives it 64 MiB of zeros without writing them, far more than socket
  // buffers hold, so the transfer cannot finish while the client stalls.
  std::filesystem::resize_file(file, 64 << 20);
  const auto shared = share(test, file, "audio/wav");
  const ShareAddress address = addressOf(*shared);

  // A receiver that reads the head and then stalls keeps the transfer open.
  const int fd = testing::connectTo(address.port);
  const std::string request = "GET " + address.path + " HTTP/1.1\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char first[64];
  ASSERT_GT(::recv(fd, first, sizeof first, 0), 0);

  test.server().stopCastShare(shared);
  // Stopping a share that is already stopped must be harmless.
  test.server().stopCastShare(shared);
  const auto rest = testing::readToClose(fd, 10000);
  ::close(fd);
  ASSERT_TRUE(rest.has_value());
  // Fewer than 64 MiB after the first read proves that the transfer was cut, not completed.
  EXPECT_LT(rest->size(), std::size_t{64} << 20);
  EXPECT_EQ(testing::connectTo(address.port), -1);
  EXPECT_TRUE(shared->wasRequested());
}

TEST(CastFileShare, aShareNotReadyInTimeFails) {
  ServerTiming timing;
  // Must be set before the TestServer is built from it. The 100 ms limit runs out well within the
  // 500 ms that the queue is kept busy.
  timing.castShareReadyLimit = std::chrono::milliseconds(100);
  TestServer test(timing);
  const auto file = test.folder().write("a.mp3", "mp3 bytes");
  // A queue busy for longer than the limit cannot open the listener in time.
  asio::post(test.server().queue(), [] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); });
  try {
    share(test, file, "audio/mpeg");
    ADD_FAILURE() << "the share opened";
  } catch (const CastFailure& failure) {
    EXPECT_EQ(failure.errorDescription(), "Quillmere couldn\u2019t open a local audio connection.");
  }
}

TEST(CastFileShare, castSourceMapsOnlyPlayerTrackUrls) {
  TestServer test;
  auto& server = test.server();
  const auto libraryFile = test.folder().write("l.mp3", "l");
  const auto folderFile = test.folder().write("f.mp3", "f");
  // The art path points at a real file too, so its empty result below comes from the kind of path
  // and not from a missing entry.
  server.setMediaFiles({{server.mediaRoot() + "/track/1", libraryFile}, {server.mediaRoot() + "/art/1", libraryFile}});
  server.addFolderMedia({{server.folderMediaRoot() + "/track/2", folderFile}});
  const std::string origin = "http://127.0.0.1:" + std::to_string(test.port());
  const std::string other = "http://127.0.0.1:" + std::to_string(test.port() + 1);

  struct Case {
    std::string url;
    std::optional<std::filesystem::path> file;
  };
  // The query is ignored and %31 decodes to 1, so both still find track 1. Scheme, host and port
  // must match the server's origin exactly: localhost, https, a neighbouring port or no port at
  // all gives nothing. Track 1 exists only under the library root, so the folder root does not
  // find it.
  const Case cases[] = {
      {origin + server.mediaRoot() + "/track/1", libraryFile},
      {origin + server.mediaRoot() + "/track/1?gapless-pcm", libraryFile},
      {origin + server.mediaRoot() + "/track/%31", libraryFile},
      {origin + server.folderMediaRoot() + "/track/2", folderFile},
      {origin + server.mediaRoot() + "/art/1", std::nullopt},
      {origin + server.mediaRoot() + "/track/3", std::nullopt},
      {origin + server.folderMediaRoot() + "/track/1", std::nullopt},
      {other + server.mediaRoot() + "/track/1", std::nullopt},
      {"http://localhost:" + std::to_string(test.port()) + server.mediaRoot() + "/track/1", std::nullopt},
      {"https://127.0.0.1:" + std::to_string(test.port()) + server.mediaRoot() + "/track/1", std::nullopt},
      {"http://127.0.0.1" + server.mediaRoot() + "/track/1", std::nullopt},
      {"file://" + libraryFile.string(), std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(server.castSource(c.url), c.file) << c.url;
}

}  // namespace
}  // namespace quillmere::server
