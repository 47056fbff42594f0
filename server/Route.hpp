#pragma once

#include "server/RequestHead.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillmere::server {

// What routing consults: the server's fixed texts, its media maps and page
// files. Kept as plain functions so routing can be tried without a server.
struct RouteTable {
  std::string_view expectedHost;  // "127.0.0.1:<port>"
  std::string_view origin;        // "http://127.0.0.1:<port>/"
  std::string_view mediaRoot;
  std::string_view folderMediaRoot;
  // The file a media path maps to (library map first), or nothing.
  std::function<std::optional<std::filesystem::path>(std::string_view path)> findMedia;
  std::function<bool(std::string_view name)> hasPage;
};

// The answers routing can choose; each names what the sender needs.
struct ErrorRoute {
  std::string_view status;
};
struct SignInRoute {
  std::string callbackUrl;
  bool tidal = false;
};
struct PageRoute {
  std::string name;
  bool headOnly = false;
};
struct MediaRoute {
  std::filesystem::path file;
  std::string contentType;
  std::optional<std::string> range;
  bool headOnly = false;
};
struct GaplessPcmRoute {
  std::filesystem::path file;
};
struct SpectrumRoute {
  std::filesystem::path file;
  double seconds = 0;
};
// "pcm-window=<first frame>,<frame count>": a bounded part of the decoded
// samples, which the page asks for one window after another.
struct PcmWindow {
  std::int64_t first = 0;
  std::int64_t count = 0;
  bool operator==(const PcmWindow&) const = default;
};
struct PcmWindowRoute {
  std::filesystem::path file;
  PcmWindow window;
};
using Route = std::variant<ErrorRoute, SignInRoute, PageRoute, MediaRoute, GaplessPcmRoute, SpectrumRoute, PcmWindowRoute>;

// Chooses the answer to one request head. Pure: touches no file and no socket.
Route routeRequest(const RequestHead& head, const RouteTable& table);

// A decimal number of seconds that is finite and not negative, or nothing.
std::optional<double> parseSpectrumSeconds(std::string_view text);

// "<first>,<count>": decimal digits only, the count at least 1; or nothing.
std::optional<PcmWindow> parsePcmWindow(std::string_view text);

// Whether the text is a URL made only of characters a URL may hold, with every
// "%" starting an escape and at most one "#".
bool isWellFormedUrl(std::string_view text);

}  // namespace quillmere::server
