#pragma once

#include <functional>
#include <string>

namespace quillmere::platform {

// What a web view tells us about a navigation it is about to make, in the terms
// of the navigation policy.
struct NavigationAction {
  enum class Target { newWindow, mainFrame, subframe };
  // Empty when the navigation has no URL.
  std::string url;
  Target target = Target::mainFrame;
  // A link the user activated (a click), as opposed to script, reload or form.
  bool userActivatedLink = false;
  // The frame that started the navigation, and its document's URL (or only
  // its origin, as the request's Referer gives it). Where nothing tells, the
  // main frame and its document.
  bool sourceIsMainFrame = true;
  std::string sourceUrl;
};

enum class NavigationDecision { allow, cancel };

// A decision and what to do outside when it is taken (open a link in the
// user's browser). The policy stays free of effects: the view may ask it more
// than once about one navigation and runs only the effect it acts on.
struct NavigationVerdict {
  NavigationDecision decision = NavigationDecision::cancel;
  std::function<void()> effect;
};

}  // namespace quillmere::platform
