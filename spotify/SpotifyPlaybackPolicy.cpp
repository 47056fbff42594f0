#include "spotify/SpotifyPlaybackPolicy.hpp"

#include <string_view>

#include "platform/net/Url.hpp"

namespace quillmere::spotify {

namespace {

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

platform::NavigationDecision SpotifyPlaybackPolicy::decide(const platform::NavigationAction& action) const {
  using platform::NavigationDecision;
  using Target = platform::NavigationAction::Target;
  if (action.url.empty() || action.target == Target::newWindow) return NavigationDecision::cancel;
  if (action.target == Target::mainFrame)
    return action.url == pageURL ? NavigationDecision::allow : NavigationDecision::cancel;
  if (action.url == "about:blank") return NavigationDecision::allow;
  const auto url = platform::Url::parse(action.url);
  if (!url || url->scheme() != "https") return NavigationDecision::cancel;
  // WebKit hands hosts on in lower case, as the comparison expects.
  const std::string host = url->host();
  const bool spotifys = host == webDomain || endsWith(host, std::string(".") + webDomain) ||
                        endsWith(host, std::string(".") + contentDomain) || (!scriptHost.empty() && host == scriptHost);
  return spotifys ? NavigationDecision::allow : NavigationDecision::cancel;
}

}  // namespace quillmere::spotify
