/*
 * Holds a set of command flags in one integer, which is also its JSON form. The constants are
 * plain integers, so they are joined with | before being wrapped in a set.
 */
#pragma once

#include "corvane/wire/JSONCoding.hpp"
#include "corvane/wire/OptionSet.hpp"

#include <cstdint>

namespace corvane {

// The commands a receiver accepts, as flag bits; in JSON a bare integer.
struct SupportedMediaCommands : OptionSet<SupportedMediaCommands> {
  // Each constant is its own power of two, so 12303 means 8192 + 4096 + 8 + 4 + 2 + 1.
  static constexpr std::int64_t pause = 1;
  static constexpr std::int64_t seek = 2;
  static constexpr std::int64_t streamVolume = 4;
  static constexpr std::int64_t streamMute = 8;
  static constexpr std::int64_t skipForward = 16;
  static constexpr std::int64_t skipBackward = 32;
  static constexpr std::int64_t queueNext = 64;
  static constexpr std::int64_t queuePrevious = 128;
  static constexpr std::int64_t queueShuffle = 256;
  static constexpr std::int64_t skipAd = 512;
  static constexpr std::int64_t queueRepeatAll = 1024;
  static constexpr std::int64_t queueRepeatOne = 2048;
  static constexpr std::int64_t editTracks = 4096;
  static constexpr std::int64_t playbackRate = 8192;

  JSONValue toJSON() const { return rawValue; }
  // Bits without a constant are kept: 16384 reads and writes back unchanged.
  static SupportedMediaCommands fromJSON(const JSONValue& json) { return {{decodeJSON<std::int64_t>(json)}}; }
};

}  // namespace corvane
