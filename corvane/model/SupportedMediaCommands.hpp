#pragma once

#include "corvane/wire/JSONCoding.hpp"

#include <cstdint>

namespace corvane {

// The commands a receiver accepts, as flag bits. Bits without a name survive
// decoding and are written back unchanged; in JSON a bare integer.
struct SupportedMediaCommands {
  std::int64_t rawValue = 0;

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

  bool contains(std::int64_t members) const { return (rawValue & members) == members; }
  bool isEmpty() const { return rawValue == 0; }
  void insert(std::int64_t members) { rawValue |= members; }
  void remove(std::int64_t members) { rawValue &= ~members; }
  SupportedMediaCommands unionWith(SupportedMediaCommands other) const { return {rawValue | other.rawValue}; }
  SupportedMediaCommands intersection(SupportedMediaCommands other) const { return {rawValue & other.rawValue}; }
  SupportedMediaCommands symmetricDifference(SupportedMediaCommands other) const {
    return {rawValue ^ other.rawValue};
  }
  SupportedMediaCommands subtracting(SupportedMediaCommands other) const { return {rawValue & ~other.rawValue}; }
  bool isSubset(SupportedMediaCommands other) const { return (rawValue & ~other.rawValue) == 0; }
  bool isSuperset(SupportedMediaCommands other) const { return other.isSubset(*this); }
  bool isDisjoint(SupportedMediaCommands other) const { return (rawValue & other.rawValue) == 0; }

  friend bool operator==(const SupportedMediaCommands&, const SupportedMediaCommands&) = default;
  std::size_t hashValue() const { return std::hash<std::int64_t>{}(rawValue); }

  JSONValue toJSON() const { return rawValue; }
  static SupportedMediaCommands fromJSON(const JSONValue& json) { return {decodeJSON<std::int64_t>(json)}; }
};

}  // namespace corvane
