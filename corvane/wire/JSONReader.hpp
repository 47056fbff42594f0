#pragma once

#include "corvane/wire/JSONValue.hpp"

#include <string_view>

namespace corvane {

// Parses receiver payloads into trees. Nesting is limited because the tree and its
// destruction recurse: a hostile payload of nested brackets must fail, not crash.
class JSONReader {
 public:
  static constexpr std::size_t maximumDepth = 128;

  // Throws JSONDecodingError for text that is not one JSON value, for nesting
  // deeper than the limit, and for numbers too large for a float.
  static JSONValue read(std::string_view text, std::size_t depthLimit = maximumDepth);
};

}  // namespace corvane
