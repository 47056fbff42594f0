/*
 * Pairs C++ case names with the strings used on the wire, one traits struct for each enumeration,
 * and makes each a distinct type through OpenStringEnum. Within a struct the cases and rawValues
 * stand in the same order and number, so a new case needs its string at the same position and a
 * larger array size.
 */
#pragma once

#include "corvane/wire/OpenStringEnum.hpp"

namespace corvane {

// The media namespace's string enumerations. All are open: a value a newer
// receiver sends survives decoding and is written back unchanged.

struct StreamTypeTraits {
  enum Case { buffered, live, unspecified };
  static constexpr std::array<std::string_view, 3> rawValues{"BUFFERED", "LIVE", "NONE"};
};
using StreamType = OpenStringEnum<StreamTypeTraits>;

struct PlayerStateTraits {
  // MediaStatus compares against the literals "IDLE" and "PLAYING", and against "LIVE" for the
  // stream type, so a change to these strings must be made there as well.
  enum Case { idle, playing, paused, buffering, loading };
  static constexpr std::array<std::string_view, 5> rawValues{"IDLE", "PLAYING", "PAUSED", "BUFFERING", "LOADING"};
};
using PlayerState = OpenStringEnum<PlayerStateTraits>;

struct IdleReasonTraits {
  enum Case { cancelled, interrupted, finished, error };
  static constexpr std::array<std::string_view, 4> rawValues{"CANCELLED", "INTERRUPTED", "FINISHED", "ERROR"};
};
using IdleReason = OpenStringEnum<IdleReasonTraits>;

struct RepeatModeTraits {
  enum Case { off, all, single, allAndShuffle };
  static constexpr std::array<std::string_view, 4> rawValues{"REPEAT_OFF", "REPEAT_ALL", "REPEAT_SINGLE",
                                                             "REPEAT_ALL_AND_SHUFFLE"};
};
using RepeatMode = OpenStringEnum<RepeatModeTraits>;

struct HLSSegmentFormatTraits {
  // Case names do not always mirror the text: eac3, at index 5, stands beside "e-ac3".
  enum Case { aac, ac3, mp3, ts, tsAAC, eac3, fmp4 };
  static constexpr std::array<std::string_view, 7> rawValues{"aac", "ac3", "mp3", "ts", "ts_aac", "e-ac3", "fmp4"};
};
using HLSSegmentFormat = OpenStringEnum<HLSSegmentFormatTraits>;

struct HLSVideoSegmentFormatTraits {
  enum Case { mpeg2TS, fmp4 };
  static constexpr std::array<std::string_view, 2> rawValues{"mpeg2_ts", "fmp4"};
};
using HLSVideoSegmentFormat = OpenStringEnum<HLSVideoSegmentFormatTraits>;

struct ResumeStateTraits {
  enum Case { playbackStart, playbackPause };
  static constexpr std::array<std::string_view, 2> rawValues{"PLAYBACK_START", "PLAYBACK_PAUSE"};
};
using ResumeState = OpenStringEnum<ResumeStateTraits>;

}  // namespace corvane
