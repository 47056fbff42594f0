/*
 * Decides what happens to each navigation the page attempts: load it, hand a URL to the desktop,
 * or drop it. The rules in decideNavigation are tried in order and the first match wins, with
 * cancelling as the fallback. It builds on the origin check and on the translation of Spotify web
 * links.
 */
#include "app/NavigationPolicy.hpp"

#include <regex>
#include <vector>

#include "platform/net/Url.hpp"

namespace quillmere::app {

using platform::NavigationAction;
using platform::NavigationDecision;

bool isPlayerURL(std::string_view url, std::string_view origin) {
  auto candidate = platform::Url::parse(url);
  auto page = platform::Url::parse(origin);
  if (!candidate || !page) return false;
  return candidate->scheme() == page->scheme() && candidate->host() == page->host() &&
         candidate->port() == page->port();
}

// Splits the path into its non-empty pieces, so doubled or trailing slashes make no difference,
// and skips leading "intl-" pieces. For example, /intl-de/track/ID leaves two pieces and gives
// spotify:track:ID.
std::optional<std::string> spotifyDeepLink(std::string_view url, std::string_view spotifyWebHost) {
  auto parsed = platform::Url::parse(url);
  if (!parsed || parsed->scheme() != "https" || parsed->host() != spotifyWebHost) return std::nullopt;
  std::vector<std::string> pieces;
  const std::string path = parsed->path();
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = path.find('/', start);
    std::string piece = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!piece.empty()) pieces.push_back(std::move(piece));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::size_t first = 0;
  while (first < pieces.size() && pieces[first].rfind("intl-", 0) == 0) ++first;
  const std::size_t left = pieces.size() - first;
  // With no path left, the link means Spotify as a whole.
  if (left == 0) return "spotify://";
  static const std::regex id("^[A-Za-z0-9]{16,32}$");
  const std::string& type = pieces[first];
  if (left == 2 && (type == "track" || type == "artist" || type == "album") && std::regex_match(pieces[first + 1], id)) {
    return "spotify:" + type + ":" + pieces[first + 1];
  }
  return std::nullopt;
}

NavigationOutcome decideNavigation(const NavigationAction& action, const NavigationContext& context) {
  const bool hasUrl = !action.url.empty();
  const bool targetMain = action.target == NavigationAction::Target::mainFrame;
  const bool targetSub = action.target == NavigationAction::Target::subframe;

  if (targetMain && hasUrl && isPlayerURL(action.url, context.origin)) return {NavigationDecision::allow, {}};

  // The mail link must equal the support address exactly and be clicked in the player's own main
  // frame.
  if (action.userActivatedLink && action.sourceIsMainFrame && isPlayerURL(action.sourceUrl, context.origin) &&
      hasUrl && action.url == context.supportEmail) {
    return {NavigationDecision::cancel, action.url};
  }

  auto parsed = hasUrl ? platform::Url::parse(action.url) : std::nullopt;
  if (parsed && targetSub) {
    // The pattern covers the whole path: /embed/ and exactly 11 ID characters, with nothing after
    // them.
    static const std::regex embedPath("^/embed/[A-Za-z0-9_-]{11}$");
    const bool https = parsed->scheme() == "https";
    if (isPlayerURL(action.sourceUrl, context.origin) && https && parsed->host() == context.videoEmbedHost &&
        std::regex_match(parsed->encodedPath(), embedPath)) {
      return {NavigationDecision::allow, {}};
    }
    // Lets an embedded frame go on loading its own https content, but not follow a clicked link;
    // that falls through to the desktop rule below.
    if (!action.sourceIsMainFrame && https && !action.userActivatedLink) return {NavigationDecision::allow, {}};
  }

  if (action.userActivatedLink && parsed && (parsed->scheme() == "http" || parsed->scheme() == "https")) {
    auto deepLink = spotifyDeepLink(action.url, context.spotifyWebHost);
    // Without a program for the deep link, the original web address is opened instead.
    if (deepLink && context.canOpen && context.canOpen(*deepLink)) return {NavigationDecision::cancel, *deepLink};
    return {NavigationDecision::cancel, action.url};
  }
  return {NavigationDecision::cancel, {}};
}

}  // namespace quillmere::app
