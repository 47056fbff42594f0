#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <string>

#include "app/NavigationPolicy.hpp"
#include "platform/web/WebView.hpp"
#include "support/TestPageServer.hpp"
#include "support/WebTestHarness.hpp"

namespace quillmere::app {
namespace {

using namespace std::chrono_literals;
using Scheme = testing::TestPageServer::Scheme;
using testing::spinFor;
using testing::spinUntil;

bool asked(const testing::TestPageServer& server, const std::string& path) {
  const auto requests = server.requests();
  return std::find(requests.begin(), requests.end(), path) != requests.end();
}

// The player's navigation policy in a real view, with the frame that starts
// each navigation: the page may frame only the embed player for an
// 11-character id at the video-embed host; a frame of that player may load
// the https frames of its own machinery.
TEST(FrameNavigation, ThePageFramesOnlyTheEmbedPlayerWhoseFramesLoadTheirOwn) {
  testing::initGtkOnce();
  testing::TestPageServer page;
  testing::TestPageServer embed(Scheme::https, "127.0.0.1");  // the video-embed host in this test
  testing::TestPageServer other(Scheme::https, "localhost");
  const std::string id = "Ab3_-Ab3_-A";
  embed.page("/embed/" + id, "<!doctype html><title>player</title><body><script>"
                             "const machinery = document.createElement('iframe');"
                             "machinery.src = '" + other.url("/machinery.html") + "';"
                             "document.body.appendChild(machinery);</script>");
  other.page("/machinery.html", "<!doctype html><title>machinery</title>");
  std::string frames;
  for (const auto& url : {embed.url("/embed/" + id), other.url("/embed/" + id), embed.url("/embed/Ab3_-Ab3_-"),
                          embed.url("/embed/Ab3_-Ab3_-Ab")}) {
    frames += "<iframe src='" + url + "'></iframe>";
  }
  page.page("/", "<!doctype html><title>player page</title>" + frames);

  NavigationContext context;
  context.origin = page.url("/");
  context.supportEmail = "mailto:support@quillmere.app";
  context.videoEmbedHost = "127.0.0.1";
  context.spotifyWebHost = "open.spotify.com";
  platform::WebView::Options options;
  options.ephemeral = true;
  auto view = platform::WebView::create(options);
  // The test servers sign their own certificates.
  webkit_network_session_set_tls_errors_policy(webkit_web_view_get_network_session(view->webKitView()),
                                               WEBKIT_TLS_ERRORS_POLICY_IGNORE);
  view->setNavigationPolicy([&](const platform::NavigationAction& action) {
    return platform::NavigationVerdict{decideNavigation(action, context).decision, {}};
  });
  auto window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_child(window, view->widget());
  gtk_window_present(window);
  view->load(page.url("/"));

  ASSERT_TRUE(spinUntil([&] { return asked(embed, "/embed/" + id) && asked(other, "/machinery.html"); }));
  spinFor(1s);  // the refused frames started with the allowed one
  EXPECT_EQ(embed.requests(), std::vector<std::string>{"/embed/" + id}) << "ids of 10 and 12 characters are refused";
  EXPECT_EQ(other.requests(), std::vector<std::string>{"/machinery.html"}) << "another host is refused to the page";

  view.reset();
  gtk_window_destroy(window);
}

}  // namespace
}  // namespace quillmere::app
