#include "platform/web/BridgeRelay.hpp"

#include <nlohmann/json.hpp>

namespace quillmere::platform {

namespace {

// Runs in the "bridge" world at document start in the top frame. Page and relay
// share only the DOM, so requests and replies are DOM events whose detail is
// JSON text. The frame and URL are checked on every request, because the page
// may navigate its own frame (history.pushState changes location.href too).
constexpr std::string_view relayBody = R"JS(
    const admitted = () => window === window.top && location.href === allowedUrl;
    const handlers = window.webkit && window.webkit.messageHandlers;
    const post = (name, body) => handlers[name].postMessage(body);
    window.addEventListener(requestEvent, event => {
        if (!admitted() || typeof event.detail !== 'string') return;
        let request;
        try { request = JSON.parse(event.detail); } catch (_) { return; }
        if (!request || typeof request.id !== 'string' || typeof request.name !== 'string') return;
        if (!names.includes(request.name) || !handlers || !handlers[request.name]) return;
        event.preventDefault();
        const answer = detail => window.dispatchEvent(new CustomEvent(replyEvent, { detail: JSON.stringify(detail) }));
        Promise.resolve()
            .then(() => post(request.name, request.body))
            .then(value => answer({ id: request.id, value: value === undefined ? null : value }),
                  error => answer({ id: request.id, error: String(error && error.message !== undefined ? error.message : error) }));
    });
)JS";

constexpr std::string_view playerMarks = R"JS(
    const markDesktop = () => document.documentElement.classList.add('mac-app');
    if (document.documentElement) markDesktop();
    else document.addEventListener('DOMContentLoaded', markDesktop, { once: true });
    document.addEventListener('click', event => {
        const control = event.target && event.target.closest ? event.target.closest('[data-window-action]') : null;
        if (event.isTrusted && control && admitted() && handlers && handlers.playerWindow) {
            post('playerWindow', control.dataset.windowAction);
        }
    });
)JS";

}  // namespace

std::string bridgeRelayScript(const BridgeRelayOptions& options) {
  std::string script = "(() => {\n";
  script += "    const allowedUrl = " + nlohmann::json(options.allowedUrl).dump() + ";\n";
  script += "    const names = " + nlohmann::json(options.handlers).dump() + ";\n";
  script += "    const requestEvent = " + nlohmann::json(bridgeRequestEvent).dump() + ";\n";
  script += "    const replyEvent = " + nlohmann::json(bridgeReplyEvent).dump() + ";\n";
  script += relayBody;
  if (options.playerPageMarks) script += playerMarks;
  script += "})();\n";
  return script;
}

}  // namespace quillmere::platform
