// The page server over a real loopback socket: heads, refusals, page files,
// limits, sign-in pages and the two media maps.
#include "server/PageFiles.hpp"
#include "server/tests/support/TestServer.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace quillmere::server;
using namespace quillmere::server::testing;
using namespace std::chrono_literals;

namespace {

// These follow Content-Type and Content-Length in a reply, and their order counts because the
// tests compare whole vectors.
const std::vector<std::string> fixedLines{"Cache-Control: no-store", "X-Content-Type-Options: nosniff",
                                          "Connection: close", "Cross-Origin-Resource-Policy: same-origin"};

// `at` throws when a line is missing, so a short head fails the test instead of reading past the
// end of the vector.
void expectPlainError(const Reply& reply, const std::string& status) {
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 " + status);
  EXPECT_EQ(reply.headLines.at(0), "Content-Type: text/plain");
  EXPECT_EQ(reply.headLines.at(1), "Content-Length: 0");
  EXPECT_EQ(reply.body, "");
}

}  // namespace

TEST(PlayerServer, ServesTheIndexWithTheSevenHeadLines) {
  TestServer test;
  const Reply reply = test.get("/");
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
  // "page:index.html" is 15 bytes. These two lines, the four fixed ones and the status line make
  // the seven.
  std::vector<std::string> expected{"Content-Type: text/html; charset=utf-8", "Content-Length: 15"};
  expected.insert(expected.end(), fixedLines.begin(), fixedLines.end());
  EXPECT_EQ(reply.headLines, expected);
  EXPECT_EQ(reply.body, "page:index.html");
  EXPECT_EQ(test.server().origin(), "http://127.0.0.1:" + std::to_string(test.port()) + "/");
  EXPECT_EQ(test.server().lyricsURL(), test.server().origin() + "lyrics.html");
}

TEST(PlayerServer, ServesEveryPageFileAndNothingElse) {
  TestServer test;
  // This file exists on disk but is not a table entry, so its 404 below shows that the table
  // decides what is served, not the folder.
  test.folder().write("Player/secret.txt", "not a page file");
  for (const auto& entry : PageFiles::table()) {
    const Reply reply = test.get("/" + std::string(entry.name));
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK") << entry.name;
    EXPECT_EQ(reply.header("Content-Type"), std::string(entry.contentType)) << entry.name;
    EXPECT_EQ(reply.body, "page:" + std::string(entry.name));
  }
  struct Case {
    std::string target, status, body;
  };
  // The query is dropped before the name is looked up, and the rest must match exactly: a doubled
  // slash, a trailing slash and ".." are not normalised away.
  const Case cases[] = {
      {"/app.js?v=2", "200 OK", "page:app.js"},
      {"/?x", "200 OK", "page:index.html"},
      {"//index.html", "404 Not Found", ""},
      {"/index.html/", "404 Not Found", ""},
      {"/secret.txt", "404 Not Found", ""},
      {"/assets/../index.html", "404 Not Found", ""},
      {"index.html", "404 Not Found", ""},
      {"/library-x/track/1", "404 Not Found", ""},
  };
  for (const auto& c : cases) {
    const Reply reply = test.get(c.target);
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 " + c.status) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
  }
  // HEAD carries the full length and no body.
  const Reply head = test.get("/style.css", {}, "HEAD");
  EXPECT_EQ(head.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(head.header("Content-Length"), "14");
  EXPECT_EQ(head.body, "");
}

TEST(PlayerServer, RefusesBadRequestLinesHostsAndMethods) {
  TestServer test;
  const std::string host = "127.0.0.1:" + std::to_string(test.port());
  struct Case {
    std::string request, status;
  };
  // The Host value must be this exact address and port, so localhost, a missing header and a
  // trailing dot fail, while blanks around the value are trimmed. A request line needs three
  // words: "GET /" has two, and "extra" makes four. Methods are case-sensitive, which makes "get"
  // a 405.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(test.port()) + "\r\n\r\n", "400 Bad Request"},
      {"GET / HTTP/1.1\r\nAccept: */*\r\n\r\n", "400 Bad Request"},
      {"GET /\r\nHost: " + host + "\r\n\r\n", "400 Bad Request"},
      {"GET / HTTP/1.1 extra\r\nHost: " + host + "\r\n\r\n", "400 Bad Request"},
      {"GET / HTTP/1.1\r\nHost: " + host + ".\r\n\r\n", "400 Bad Request"},
      {"GET / HTTP/1.1\r\nX: 1\r\nhost:     " + host + "\r\n\r\n", "200 OK"},
      {"GET   /   HTTP/1.1\r\nHOST:" + host + " \t\r\n\r\n", "200 OK"},
      {"get / HTTP/1.1\r\nHost: " + host + "\r\n\r\n", "405 Method Not Allowed"},
      {"POST / HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 5\r\n\r\nhello", "405 Method Not Allowed"},
      {"OPTIONS / HTTP/1.1\r\nHost: " + host + "\r\n\r\n", "405 Method Not Allowed"},
  };
  for (const auto& c : cases) {
    const Reply reply = exchange(test.port(), c.request);
    SCOPED_TRACE(c.request);
    if (c.status == "200 OK")
      EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
    else
      expectPlainError(reply, c.status);
  }
}

TEST(PlayerServer, ClosesWithoutAnswerOnOversizedSlowOrCutHeads) {
  TestServer test({.requestHeadLimit = 300ms});

  // More than 16384 bytes without a blank line.
  const Reply oversized = exchange(test.port(), "GET / HTTP/1.1\r\nX: " + std::string(17000, 'a'));
  EXPECT_FALSE(oversized.answered);
  // A complete head that only fits by exceeding the limit is refused too.
  const Reply late = exchange(test.port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(test.port()) +
                                               "\r\nX: " + std::string(16400, 'a') + "\r\n\r\n");
  EXPECT_FALSE(late.answered);
  // 16384 bytes exactly is still read.
  std::string exact = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(test.port()) + "\r\nX: ";
  // The padding leaves 4 bytes for the blank line, so the total comes to 16384.
  exact += std::string(16384 - exact.size() - 4, 'a') + "\r\n\r\n";
  EXPECT_EQ(exchange(test.port(), exact).statusLine, "HTTP/1.1 200 OK");

  // A silent client is dropped at the deadline, and a trickling one too.
  const auto started = std::chrono::steady_clock::now();
  const int silent = connectTo(test.port());
  const auto bytes = readToClose(silent, 5000);
  ::close(silent);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, "");
  // The lower bound rules out an immediate close and leaves 50 ms of slack under the 300 ms limit.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);

  // Six sends 80 ms apart take 480 ms, longer than the 300 ms limit, although each gap is shorter.
  // Late sends can meet a closed connection, and MSG_NOSIGNAL keeps SIGPIPE from killing the test
  // process.
  const int trickle = connectTo(test.port());
  for (int i = 0; i < 6; ++i) {
    ::send(trickle, "X", 1, MSG_NOSIGNAL);
    std::this_thread::sleep_for(80ms);
  }
  EXPECT_EQ(readToClose(trickle, 5000), std::string());
  ::close(trickle);

  // A peer that ends its side before the blank line gets nothing.
  const int cut = connectTo(test.port());
  ::send(cut, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
  ::shutdown(cut, SHUT_WR);
  // Shutting down the write side alone leaves the read side open, so the test can still see how
  // the server ends the connection.
  EXPECT_EQ(readToClose(cut, 5000), std::string());
  ::close(cut);
}

TEST(PlayerServer, SignInCallbacksReachTheMainThreadAndChooseThePage) {
  TestServer test;
  const Reply accepted = test.get("/spotify/callback?code=x&state=y");
  EXPECT_EQ(accepted.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(accepted.body, "Quillmere received your Spotify sign-in. Return to the app to check the result.");
  std::vector<std::string> expected{"Content-Type: text/plain; charset=utf-8",
                                    "Content-Length: " + std::to_string(accepted.body.size())};
  expected.insert(expected.end(), fixedLines.begin(), fixedLines.end());
  expected.insert(expected.end(), {"Referrer-Policy: no-referrer", "Content-Security-Policy: default-src 'none'"});
  EXPECT_EQ(accepted.headLines, expected);

  // The callback's answer picks both the status and the page, so a refusal here is a 400 with a
  // sentence in the body, unlike the empty 400 for requests that never reach the callback.
  test.acceptSignIn = false;
  const Reply refused = test.get("/tidal/callback?code=1");
  EXPECT_EQ(refused.statusLine, "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(refused.body, "This TIDAL sign-in request is no longer active. Start again from Quillmere.");
  EXPECT_EQ(test.get("/tidal/callback").body,
            "This TIDAL sign-in request is no longer active. Start again from Quillmere.");

  // The origin ends in a slash, so the paths are joined without one. Each URL keeps its query as
  // sent, and a callback without a query is passed on too.
  const std::string origin = test.server().origin();
  EXPECT_EQ(test.callbackUrls(), (std::vector<std::string>{origin + "spotify/callback?code=x&state=y",
                                                            origin + "tidal/callback?code=1", origin + "tidal/callback"}));
  EXPECT_EQ(test.callbackOnMainThread(), (std::vector<bool>{true, true, true}));

  // HEAD and unusable URLs never reach the callback.
  expectPlainError(test.get("/spotify/callback?code=x", {}, "HEAD"), "400 Bad Request");
  // "%zz" is no valid escape and "<" may not stand in a URL; `isWellFormedUrl` turns down both
  // forms.
  expectPlainError(test.get("/spotify/callback?code=%zz"), "400 Bad Request");
  expectPlainError(test.get("/spotify/callback?code=<script>"), "400 Bad Request");
  // The count is still three, which shows that these refusals were decided without asking the
  // callback.
  EXPECT_EQ(test.callbackUrls().size(), 3u);
}

TEST(PlayerServer, MediaMapsResolveLibraryFirstReplaceAndMerge) {
  TestServer test;
  auto& server = test.server();
  const auto libraryTrack = test.folder().write("music/library.mp3", "library bytes");
  const auto folderTrack = test.folder().write("music/folder.flac", "folder bytes");
  const auto art = test.folder().write("music/cover.png", "art");
  const auto text = test.folder().write("music/notes.txt", "text");

  EXPECT_EQ(server.mediaRoot().rfind("/library-", 0), 0u);
  EXPECT_EQ(server.folderMediaRoot().rfind("/folders-", 0), 0u);
  // Both prefixes are 9 characters long and are followed by a 36-character identifier, which must
  // differ between the two roots.
  EXPECT_EQ(server.mediaRoot().size(), 9u + 36u);
  EXPECT_NE(server.mediaRoot().substr(9), server.folderMediaRoot().substr(9));

  // This path lies under the folder root but goes into both maps with different files, so the
  // reply shows which map is asked first.
  const std::string shared = server.folderMediaRoot() + "/track/both";
  const std::string trackPath = server.mediaRoot() + "/track/1";
  const std::string artPath = server.mediaRoot() + "/art/1";
  const std::string folderPath = server.folderMediaRoot() + "/track/2";
  const std::string folderText = server.folderMediaRoot() + "/track/3";
  const std::string folderArt = server.folderMediaRoot() + "/art/1";
  server.setMediaFiles({{trackPath, libraryTrack}, {artPath, art}, {shared, libraryTrack}});
  // The second call changes `folderPath` and leaves the other entries in place: additions merge,
  // and a later entry wins. `folderPath` thus moves from the MP3 to the FLAC file.
  server.addFolderMedia({{folderPath, libraryTrack}, {folderText, text}, {shared, folderTrack}, {folderArt, art}});
  server.addFolderMedia({{folderPath, folderTrack}});

  struct Case {
    std::string path, status, type, body;
  };
  // Track types follow the file that was found, but artwork goes out as image/jpeg even though
  // this file is a .png. Being in the map is not enough: `folderArt` is artwork under the folder
  // root and `folderText` leads to a text file, so both get 404 although the files exist.
  const Case cases[] = {
      {trackPath, "200 OK", "audio/mpeg", "library bytes"},
      {shared, "200 OK", "audio/mpeg", "library bytes"},
      {folderPath, "200 OK", "audio/flac", "folder bytes"},
      {artPath, "200 OK", "image/jpeg", "art"},
      {folderArt, "404 Not Found", "text/plain", ""},
      {folderText, "404 Not Found", "text/plain", ""},
      {trackPath + "x", "404 Not Found", "text/plain", ""},
  };
  for (const auto& c : cases) {
    const Reply reply = test.get(c.path);
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 " + c.status) << c.path;
    EXPECT_EQ(reply.header("Content-Type"), c.type) << c.path;
    EXPECT_EQ(reply.body, c.body) << c.path;
  }

  // Replacing the library map drops its paths; the folder map keeps growing.
  server.setMediaFiles({});
  EXPECT_EQ(test.get(trackPath).statusLine, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(test.get(artPath).statusLine, "HTTP/1.1 404 Not Found");
  // With the library entry gone, the shared path falls through to the folder map and its bytes
  // change.
  EXPECT_EQ(test.get(shared).body, "folder bytes");
  EXPECT_EQ(test.get(folderPath).body, "folder bytes");
}

TEST(PlayerServer, TrackQueriesThatAreNotSampleRequestsGetTheFileOrARefusal) {
  TestServer test;
  auto& server = test.server();
  const auto track = test.folder().write("music/a.mp3", "mp3 bytes");
  const std::string libraryTrack = server.mediaRoot() + "/track/1";
  const std::string artwork = server.mediaRoot() + "/art/1";
  // Both paths lead to the same MP3, so a difference in the replies comes from the path and not
  // from the file.
  server.setMediaFiles({{libraryTrack, track}, {artwork, track}});

  struct Case {
    std::string target, method, status;
  };
  // `spectrum` on a track needs GET and readable seconds, or the reply is 400 instead of the file.
  // `gapless-pcm` is more lenient: with HEAD it falls back to the file, and a near miss such as
  // "gapless-pcmx" is ignored like an unknown query. On artwork even a bad `spectrum` is ignored.
  const Case cases[] = {
      {libraryTrack + "?spectrum=-1", "GET", "400 Bad Request"},
      {libraryTrack + "?spectrum=abc", "GET", "400 Bad Request"},
      {libraryTrack + "?spectrum=", "GET", "400 Bad Request"},
      {libraryTrack + "?spectrum=inf", "GET", "400 Bad Request"},
      {libraryTrack + "?spectrum=1", "HEAD", "400 Bad Request"},
      {libraryTrack + "?gapless-pcm", "HEAD", "200 OK"},
      {libraryTrack + "?gapless-pcmx", "GET", "200 OK"},
      {libraryTrack + "?other", "GET", "200 OK"},
      {artwork + "?spectrum=abc", "GET", "200 OK"},
  };
  for (const auto& c : cases) {
    const Reply reply = test.get(c.target, {}, c.method);
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 " + c.status) << c.method << " " << c.target;
    if (c.status == "200 OK" && c.method == "GET") {
      EXPECT_EQ(reply.body, "mp3 bytes");
    }
  }
}

TEST(PlayerServer, ConstructionFailsOnAMissingPageFileOrABusyPort) {
  TemporaryFolder folder;
  writePageFiles(folder.path());
  std::filesystem::remove(folder.path() / "assets/fonts/oxanium.ttf");
  quillmere::platform::Runtime runtime(1, 1);
  asio::io_context main;
  // Port 0 asks the system for a free port, so a taken port cannot be the cause here. `main` is
  // never run, so `create` has to finish without any work being done on it.
  EXPECT_THROW(PlayerServer::create(runtime, folder.path(), main.get_executor(), {}, 0), std::filesystem::filesystem_error);

  // Writing the pages again restores the removed font. That matters because filesystem_error
  // derives from system_error, so a missing page would also satisfy the last check. `first` has to
  // stay alive to keep its port bound during the second attempt.
  writePageFiles(folder.path());
  const auto first = PlayerServer::create(runtime, folder.path(), main.get_executor(), {}, 0);
  EXPECT_THROW(PlayerServer::create(runtime, folder.path(), main.get_executor(), {}, first->port()), std::system_error);
}
