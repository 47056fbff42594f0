// The page in the real program's window, used through the virtual display's
// own pointer and keyboard (xdotool): what only a person's input reaches, such
// as the overlay scrollbar above a row's button and Enter in a dialog's text
// field.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/PlayerPageTest.hpp"

namespace quillmere::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class PageInput : public quillmere::testing::PlayerPageTest {
 protected:
  // False when this display gives no window positions (the test then skips).
  bool start() {
    launch();
    if (::testing::Test::HasFatalFailure()) return false;
    EXPECT_TRUE(pageBecomes("window.quillmerePlayer && document.readyState === 'complete'"));
    return delegate->playerWindow()->window().positionKnown();
  }

  // The centre of the page element that `selector` finds, on the screen.
  std::string centreOf(const std::string& selector) {
    auto point = run("const r = document.querySelector(selector).getBoundingClientRect();"
                     "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];",
                     platform::JavaScriptArguments().set("selector", selector));
    EXPECT_TRUE(point.value) << point.error;
    if (!point.value) return "0 0";
    const auto frame = delegate->playerWindow()->window().frame();
    return std::to_string(frame.x + (*point.value)[0].get<int>()) + " " + std::to_string(frame.y + (*point.value)[1].get<int>());
  }

  // Runs in the background: the page must go on handling events meanwhile.
  static void xdotool(const std::string& commands) {
    ASSERT_EQ(std::system(("xdotool " + commands + " &").c_str()), 0) << commands;
  }

  void makePlaylist(const std::string& name) {
    run("document.getElementById('playlist-new').click();"
        "document.getElementById('name-dialog-input').value = name;"
        "document.getElementById('name-dialog-ok').click(); return true;",
        platform::JavaScriptArguments().set("name", name));
    ASSERT_TRUE(pageBecomes("document.getElementById('playlist-select').options.length === 1"));
  }
};

// The row's button sits clear of the list's overlay scrollbar: a click at its
// centre adds the row's track and never pages the list.
TEST_F(PageInput, TheAddToPlaylistButtonTakesAClickAtItsCentre) {
  if (!start()) GTEST_SKIP() << "no window positions on this display";
  makePlaylist("Mix");
  run("const tracks = Array.from({ length: 60 }, (_, i) => ({ id: `t${i}`, url: `/library-x/track/t${i}`,"
      "  title: `Track ${String(i).padStart(2, '0')}`, artist: 'Nina', album: 'Blue Album' }));"
      "window.quillmereLibrary.update({ folders: [{ id: 'F', name: 'Music', path: '/m', count: 60, unavailable: false }],"
      "  tracks, duplicatesHidden: false, refreshHours: 0 });"
      "window.quillmerePlayer.showView('library');"
      "document.getElementById('track-list').scrollTop = 46 * 10; return true;");
  ASSERT_TRUE(pageBecomes("document.querySelector('.track-row[data-index=\"12\"]')"));
  const json scrolled = page("document.getElementById('track-list').scrollTop");
  for (int row = 12; row < 15; ++row) {
    xdotool("mousemove " + centreOf(".track-row[data-index=\"" + std::to_string(row) + "\"] .row-action") +
            " sleep 0.3 click 1");
    const std::string added = "JSON.parse(localStorage.getItem('quillmere-playlists')).lists[0].tracks.length === " +
                              std::to_string(row - 11);
    EXPECT_TRUE(pageBecomes(added, 10s)) << "row " << row << ": " << page("document.getElementById('status-text').textContent");
    EXPECT_EQ(page("document.getElementById('track-list').scrollTop"), scrolled) << "row " << row;
  }
  EXPECT_EQ(page("JSON.parse(localStorage.getItem('quillmere-playlists')).lists[0].tracks.map((t) => t.title)"),
            json::parse(R"(["Track 12","Track 13","Track 14"])"));
}

// Enter in a name dialog's field saves; Escape cancels, even after a save.
TEST_F(PageInput, EnterInANameDialogSavesAndEscapeCancels) {
  if (!start()) GTEST_SKIP() << "no window positions on this display";
  struct Case {
    std::string open, dialog, input;
  };
  const Case cases[] = {
      {"document.getElementById('playlist-new').click()", "name-dialog", "name-dialog-input"},
      {"document.getElementById('tidal-name-dialog').showModal()", "tidal-name-dialog", "tidal-name-input"},
      {"document.getElementById('spotify-name-dialog').showModal()", "spotify-name-dialog", "spotify-name-input"},
  };
  for (const auto& c : cases) {
    run(c.open + "; document.getElementById(input).value = ''; return true;",
        platform::JavaScriptArguments().set("input", c.input));
    ASSERT_TRUE(pageBecomes("document.getElementById('" + c.dialog + "').open")) << c.dialog;
    xdotool("mousemove " + centreOf("#" + c.input) + " sleep 0.3 click 1 sleep 0.3 type --delay 40 Road");
    EXPECT_TRUE(pageBecomes("document.getElementById('" + c.input + "').value === 'Road'", 10s)) << c.dialog;
    xdotool("key Return");
    EXPECT_TRUE(pageBecomes("!document.getElementById('" + c.dialog + "').open", 10s)) << c.dialog;
    EXPECT_EQ(page("document.getElementById('" + c.dialog + "').returnValue"), "ok") << c.dialog;
  }
  EXPECT_EQ(page("[...document.getElementById('playlist-select').options].map((o) => o.textContent)"),
            json::parse(R"j(["Road (0)"])j"));

  run("document.getElementById('playlist-rename').click(); return true;");
  ASSERT_TRUE(pageBecomes("document.getElementById('name-dialog').open"));
  xdotool("mousemove " + centreOf("#name-dialog-input") + " sleep 0.3 click 1 sleep 0.3 type --delay 40 X");
  EXPECT_TRUE(pageBecomes("document.getElementById('name-dialog-input').value === 'RoadX'", 10s));
  xdotool("key Escape");
  EXPECT_TRUE(pageBecomes("!document.getElementById('name-dialog').open", 10s));
  EXPECT_EQ(page("[...document.getElementById('playlist-select').options].map((o) => o.textContent)"),
            json::parse(R"j(["Road (0)"])j"));
}

// Each New playlist in the TIDAL view asks once for each name saved; a dialog
// cancelled after an earlier save asks nothing.
TEST_F(PageInput, TidalsNewPlaylistAsksOncePerSavedName) {
  if (!start()) GTEST_SKIP() << "no window positions on this display";
  ASSERT_TRUE(page("!!document.getElementById('tidal-new-playlist')").get<bool>());
  run("const bridge = window.quillmereBridge; const real = bridge.post.bind(bridge); window.creates = [];"
      "bridge.post = (name, body) => {"
      "  if (name === 'tidalRemote' && body.action === 'createPlaylist') window.creates.push(body.name);"
      "  return real(name, body); };"
      "return true;");
  const auto name = [&](const std::string& typed, const std::string& answer) {
    run("document.getElementById('tidal-new-playlist').click();"
        "document.getElementById('tidal-name-input').value = typed;"
        "document.getElementById('tidal-name-dialog').close(answer); return true;",
        platform::JavaScriptArguments().set("typed", typed).set("answer", answer));
  };
  name("One", "ok");
  name("Two", "ok");
  run("document.getElementById('tidal-new-playlist').click();"
      "document.getElementById('tidal-name-dialog').close(); return true;");  // Escape gives no answer
  quillmere::testing::spinFor(300ms);
  EXPECT_EQ(page("window.creates"), json::parse(R"(["One","Two"])"));
}

}  // namespace
}  // namespace quillmere::app
