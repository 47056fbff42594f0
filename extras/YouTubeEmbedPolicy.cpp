#include "extras/YouTubeEmbedPolicy.hpp"

namespace quillmere::extras {

namespace {

bool sameService(const platform::Url& url, const platform::Url& service) {
  return url.scheme() == service.scheme() && url.host() == service.host() &&
         url.effectivePort() == service.effectivePort();
}

}  // namespace

OverlayNavigationOutcome decideOverlayNavigation(const platform::NavigationAction& action,
                                                 const OverlayNavigationContext& context) {
  using Target = platform::NavigationAction::Target;
  using platform::NavigationDecision;
  if (action.url.empty()) return {};
  const auto url = platform::Url::parse(action.url);
  const auto referrer = platform::Url::parse(context.referrer);
  const bool ownOrigin = url && referrer && sameService(*url, *referrer);

  if (action.target == Target::mainFrame && action.url == context.referrer) return {NavigationDecision::allow, {}};
  if (action.target == Target::subframe && url && !ownOrigin) {
    if (context.videoID && sameService(*url, context.embedService) && url->path() == "/embed/" + *context.videoID) {
      return {NavigationDecision::allow, {}};
    }
    if (url->scheme() == "https" && !action.sourceIsMainFrame && !action.userActivatedLink) {
      return {NavigationDecision::allow, {}};
    }
  }
  if (action.userActivatedLink && url && url->scheme() == "https") return {NavigationDecision::cancel, action.url};
  return {};
}

}  // namespace quillmere::extras
