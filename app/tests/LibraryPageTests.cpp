// The two bridges in the real program's player window under Xvfb: a folder of
// small tagged files that ffmpeg makes here is added through the page, its
// tracks appear, play with byte ranges, duplicates hide, and a browsed folder
// plays without being added.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/LibraryProgram.hpp"

namespace quillmere::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

void makeTrack(const fs::path& file, int frequency, const std::string& title) {
  fs::create_directories(file.parent_path());
  const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=" +
                              std::to_string(frequency) + ":duration=6 -metadata title='" + title +
                              "' -metadata artist='Nina' -metadata album='Blue Album' '" + file.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// One raw request, as the page's audio element makes it; the whole answer.
std::string rangeRequest(std::uint16_t port, const std::string& path) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nRange: bytes=0-99\r\n\r\n";
  asio::write(socket, asio::buffer(request));
  std::string answer;
  std::error_code ended;
  asio::read(socket, asio::dynamic_buffer(answer), ended);
  return answer;
}

class LibraryPage : public quillmere::testing::LibraryProgram {
 protected:
  void SetUp() override {
    LibraryProgram::SetUp();
    music = home / "Music Fixtures";
    // The binary's tests share one home folder: each starts from nothing.
    fs::remove_all(music);
    makeTrack(music / "Blue Album" / "01 Morning.mp3", 440, "Morning");
    makeTrack(music / "Blue Album" / "02 Noon.ogg", 550, "Noon");
    makeTrack(music / "Blue Album" / "03 Evening.flac", 660, "Evening");
    fs::create_directories(music / "Copies");
    fs::copy_file(music / "Blue Album" / "01 Morning.mp3", music / "Copies" / "Morning again.mp3");
    std::ofstream(music / "Blue Album" / "notes.txt") << "not audio";
    const std::string cover = "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=0x2a6fdb:s=320x320 -frames:v 1 '" +
                              (music / "Blue Album" / "cover.jpg").string() + "'";
    ASSERT_EQ(std::system(cover.c_str()), 0);
  }

  fs::path music;
};

TEST_F(LibraryPage, AFolderIsAddedPlayedDeduplicatedAndBrowsed) {
  launch();
  ASSERT_TRUE(pageBecomes("window.quillmerePlayer && document.readyState === 'complete'"));
  ASSERT_TRUE(pageBecomes("!document.getElementById('library-empty').hidden")) << "the first load: no folders";
  run("window.quillmerePlayer.engine.setGapless(false); return true;");

  chooser->answer = music;
  post("musicLibrary", {{"action", "add"}});
  ASSERT_TRUE(pageBecomes("document.querySelectorAll('.track-row').length === 4"))
      << page("document.body.innerText");
  EXPECT_EQ(chooser->prompts, std::vector<std::string>{"Add Folder"});
  const json titles = page("[...document.querySelectorAll('.track-row .track-title')].map((e) => e.textContent).sort()");
  EXPECT_EQ(titles, json::parse(R"(["Evening","Morning","Morning","Noon"])"));
  screenshot("library.png");

  run("const audio = document.getElementById('audio');"
      "window.reachedPlaying = false; audio.addEventListener('playing', () => { window.reachedPlaying = true; });"
      "document.querySelector('.track-row').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));"
      "return true;");
  ASSERT_TRUE(pageBecomes("window.reachedPlaying && document.getElementById('audio').currentTime > 0.2"))
      << page("document.getElementById('audio').src");
  const std::string playing = page("new URL(document.getElementById('audio').src).pathname");
  EXPECT_EQ(playing.rfind("/library-", 0), 0u) << playing;
  const std::string answer = rangeRequest(port, playing);
  EXPECT_EQ(answer.rfind("HTTP/1.1 206", 0), 0u) << answer.substr(0, 200);
  EXPECT_NE(answer.find("Content-Range: bytes 0-99/"), std::string::npos);
  EXPECT_EQ(rangeRequest(port, playing + "0").rfind("HTTP/1.1 404", 0), 0u) << "only catalogued paths are served";

  post("musicLibrary", {{"action", "hideDuplicates"}});
  EXPECT_TRUE(pageBecomes("document.querySelectorAll('.track-row').length === 3"));
  EXPECT_EQ(defaults->boolValue("quillmere-library-duplicates-hidden"), true);

  chooser->answer = music / "Blue Album";
  run("window.quillmerePlayer.showView('folders'); window.quillmerePlayer.folders.choose(); return true;");
  ASSERT_TRUE(pageBecomes("window.quillmerePlayer.folders.listing.files.length === 3"))
      << page("window.quillmerePlayer.folders.error");
  EXPECT_EQ(chooser->prompts.back(), "Browse Folder");
  run("window.reachedPlaying = false; document.getElementById('folders-play').click(); return true;");
  ASSERT_TRUE(pageBecomes("window.reachedPlaying && new URL(document.getElementById('audio').src).pathname"
                          ".startsWith('/folders-') && document.getElementById('audio').currentTime > 0.2"))
      << page("document.getElementById('audio').src");
  screenshot("folders.png");
}

// A file added to a playlist from the folder browser: its path is served for
// one run only. After a restart its row says how to play it again, and once
// its folder is browsed again it plays from its new path, which it keeps.
TEST_F(LibraryPage, ABrowsedFileInAPlaylistPlaysAgainAfterARestart) {
  const std::string storedUrl = "JSON.parse(localStorage.getItem('quillmere-playlists')).lists[0].tracks[0].url";
  const std::string playingFromFolder = "window.reachedPlaying && new URL(document.getElementById('audio').src).pathname"
                                        " === " + storedUrl + " && document.getElementById('audio').currentTime > 0.2";
  const std::string listenForPlaying =
      "const audio = document.getElementById('audio');"
      "window.reachedPlaying = false; audio.addEventListener('playing', () => { window.reachedPlaying = true; });";
  auto browseMusic = [&] {
    chooser->answer = music;
    run("window.quillmerePlayer.showView('folders'); window.quillmerePlayer.folders.choose(); return true;");
    ASSERT_TRUE(pageBecomes("!window.quillmerePlayer.folders.loading && window.quillmerePlayer.folders.listing.directories.length === 2"))
        << page("window.quillmerePlayer.folders.error");
  };

  launch();
  ASSERT_TRUE(pageBecomes("window.quillmerePlayer && document.readyState === 'complete'"));
  run("window.quillmerePlayer.engine.setGapless(false); return true;");
  browseMusic();
  run("[...document.querySelectorAll('#folders-list .directory')].find((e) => e.textContent.includes('Blue Album')).click(); return true;");
  ASSERT_TRUE(pageBecomes("!window.quillmerePlayer.folders.loading && window.quillmerePlayer.folders.listing.files.length === 3"));
  run("[...document.querySelectorAll('#folders-list .file-item')].find((e) => e.textContent.includes('02 Noon'))"
      ".querySelector('.row-action').click(); return true;");
  ASSERT_TRUE(pageBecomes("document.getElementById('name-dialog').open"));
  run("document.getElementById('name-dialog-input').value = 'Browsed'; document.getElementById('name-dialog-ok').click(); return true;");
  ASSERT_TRUE(pageBecomes("localStorage.getItem('quillmere-playlists')?.includes('02 Noon')"));
  // In the same run the stored path plays as it is.
  run(listenForPlaying + "window.quillmerePlayer.showView('playlists'); document.getElementById('playlist-play').click(); return true;");
  ASSERT_TRUE(pageBecomes(playingFromFolder)) << page("document.getElementById('audio').src");
  const std::string firstRunUrl = page(storedUrl);

  delegate->applicationWillTerminate();
  delegate.reset();
  launch();
  ASSERT_TRUE(pageBecomes("window.quillmerePlayer && document.readyState === 'complete'"));
  run("window.quillmerePlayer.showView('playlists'); return true;");
  EXPECT_TRUE(pageBecomes("document.querySelector('#playlist-tracks .file-item.unavailable .meta')?.textContent"
                          " === 'Browse “Music Fixtures” in Folders to play it'"))
      << page("document.getElementById('playlist-tracks').innerText");
  screenshot("playlist-after-restart.png");

  browseMusic();
  run(listenForPlaying + "window.quillmerePlayer.showView('playlists'); document.getElementById('playlist-play').click(); return true;");
  ASSERT_TRUE(pageBecomes(playingFromFolder)) << page("document.getElementById('audio').src");
  const std::string secondRunUrl = page(storedUrl);
  EXPECT_EQ(secondRunUrl.rfind("/folders-", 0), 0u) << secondRunUrl;
  EXPECT_NE(secondRunUrl.substr(0, secondRunUrl.find("/track/")), firstRunUrl.substr(0, firstRunUrl.find("/track/")))
      << "the new run serves the file under its own root";
  EXPECT_TRUE(pageBecomes("document.querySelector('#playlist-tracks .file-item.current')"));
}

// The folder browser clicked as a person clicks it, fast: into a subfolder and
// back to the top crumb a hundred times, then thousands of listings at once.
// Each answer is a bridge reply; the program must still be there after all.
TEST_F(LibraryPage, RapidFolderBrowsingKeepsTheProgramRunning) {
  for (int i = 0; i < 30; ++i) {
    std::ofstream(music / "Blue Album" / ("Take " + std::to_string(i) + ".mp3")) << "not really audio";
  }
  launch();
  ASSERT_TRUE(pageBecomes("window.quillmerePlayer && document.readyState === 'complete'"));

  chooser->answer = music;
  run("window.quillmerePlayer.showView('folders'); window.quillmerePlayer.folders.choose(); return true;");
  ASSERT_TRUE(pageBecomes("window.quillmerePlayer.folders.listing.directories.length === 2"))
      << page("window.quillmerePlayer.folders.error");
  const std::string idle = "!window.quillmerePlayer.folders.loading";
  for (int round = 0; round < 50; ++round) {
    run("[...document.querySelectorAll('#folders-list .directory')]"
        ".find((e) => e.textContent.includes('Blue Album')).click(); return true;");
    ASSERT_TRUE(pageBecomes(idle + " && window.quillmerePlayer.folders.listing.files.length === 33"))
        << "round " << round << ": " << page("window.quillmerePlayer.folders.error");
    run("document.querySelector('#folders-crumbs .crumb').click(); return true;");
    ASSERT_TRUE(pageBecomes(idle + " && window.quillmerePlayer.folders.listing.directories.length === 2"))
        << "round " << round;
  }

  auto burst = run(
      "const id = window.quillmerePlayer.folders.folder.id;"
      "const calls = [];"
      "for (let i = 0; i < 3000; i++) calls.push(window.quillmereBridge.post('folderBrowser', {action: 'list', id}));"
      "const answers = await Promise.all(calls);"
      "return answers.filter((a) => a.directories.length === 2).length;");
  ASSERT_TRUE(burst.value) << burst.error;
  EXPECT_EQ(*burst.value, 3000);
  EXPECT_TRUE(view()->webProcessRunning());
}

}  // namespace
}  // namespace quillmere::library
