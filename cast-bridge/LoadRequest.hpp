#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cast-bridge/BodyFields.hpp"
#include "corvane/model/MediaInformation.hpp"
#include "platform/net/Url.hpp"

namespace quillmere::cast {

// The body of a "load", read once: what to play and how to describe it.
struct LoadRequest {
  // The page's id of the item, a UUID in either case, kept as written.
  std::string track;
  // "url" read against the page origin; absent when missing or no URL.
  std::optional<platform::Url> url;
  // The id of a finished upload; when present it is the source.
  std::optional<std::string> file;
  bool live = false;
  bool autoplay = false;
  // Only for items that are not live: a duration above 0, a position from 0.
  std::optional<double> duration;
  std::optional<double> position;
  std::string title;
  std::optional<std::string> artist;
  std::optional<std::string> album;

  // Nothing when "track" is missing or no UUID.
  static std::optional<LoadRequest> parse(const BodyFields& body, const platform::Url& origin);

  // The record sent for one attempt: `url` as content id and content URL.
  corvane::MediaInformation media(const std::string& url, const std::string& contentType) const;
};

// The MIME type the receiver gets for a lower-cased file extension, or
// nothing for an extension it is not sent unconverted.
std::optional<std::string> castMediaType(std::string_view extension);

// Whether a receiver on the network can fetch `link` itself: http or https,
// a host that is not this computer's loopback, no user name or password.
bool isReachableLink(const platform::Url& link);

// The type for a stream link: by the path's extension; else by the first
// "-"-separated word of the last path segment ("aac-128" is AAC); else MP3.
std::string linkMediaType(const platform::Url& link);

}  // namespace quillmere::cast
