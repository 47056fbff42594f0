/*
 * Checks that a file's last extension, in either case, decides its content type, and that other
 * names give none.
 */
#include "library/MediaTypes.hpp"

#include <gtest/gtest.h>

namespace quillmere::library {
namespace {

TEST(MediaTypes, MapsTheLastExtensionCaseInsensitively) {
  const std::pair<const char*, const char*> cases[] = {
      {"/m/Track.FLAC", "audio/flac"}, {"/m/a.Opus", "audio/ogg"},     {"/m/song.AIF", "audio/aiff"},
      {"/m/song.wav", "audio/wav"},    {"/m/clip.m4a", "audio/mp4"},   {"/m/mix.tar.ogg", "audio/ogg"},
      {"/m/x.webm", "audio/webm"},     {"/m/x.caf", "audio/x-caf"},    {"/m/x.mp3", "audio/mpeg"},
  };
  for (auto [file, type] : cases) EXPECT_EQ(libraryContentType(file), std::optional<std::string>(type)) << file;
}

TEST(MediaTypes, GivesNothingForOtherFiles) {
  // "song.mp3.part" ends in "part", so the earlier "mp3" must not count.
  for (const char* file : {"/m/clip.mp4", "/m/book.m4b", "/m/list.m3u", "/m/cover.jpg", "/m/noextension",
                           "/m/song.mp3.part", "/m/trailingdot.", "/m/.mp3x", "/m/caf\xC4\xB0"})
    EXPECT_EQ(libraryContentType(file), std::nullopt) << file;
}

// Pins the table's size, so adding or removing a type means changing this number too.
TEST(MediaTypes, HasExactlyTwelveEntries) { EXPECT_EQ(mediaTypes().size(), 12u); }

}  // namespace
}  // namespace quillmere::library
