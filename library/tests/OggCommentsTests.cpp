/*
 * Builds Ogg streams byte by byte and checks which comments are read back from them. Texts pass
 * through commentBlock, packet and oggStream, and the fixture writes the result to a file for
 * oggComments. Some malformed blocks skip the pages and go straight to readComments with the
 * offset at which the block begins. Results are maps with upper-case keys that hold just the tags
 * the library uses.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "library/OggComments.hpp"

namespace quillmere::library {
namespace {

using platform::Bytes;

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Lowest byte first, as the comment format wants it: 6 becomes 06 00 00 00.
void appendLength(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Writes the vendor text, the number of comments and then each comment, with a length before each
// text. The default count means "use the real number"; another value lets a test claim more
// comments than there are.
Bytes commentBlock(const std::vector<std::string>& comments, std::uint32_t count = UINT32_MAX) {
  Bytes block;
  appendLength(block, 6);
  append(block, "vendor");
  appendLength(block, count == UINT32_MAX ? static_cast<std::uint32_t>(comments.size()) : count);
  for (const auto& comment : comments) {
    appendLength(block, static_cast<std::uint32_t>(comment.size()));
    append(block, comment);
  }
  return block;
}

Bytes packet(std::string_view prefix, const Bytes& body = {}) {
  Bytes out;
  append(out, prefix);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Lays packets out as Ogg pages of at most `segmentsPerPage` lacing values, so a
// long packet continues over several pages as a real stream would.
Bytes oggStream(const std::vector<Bytes>& packets, std::size_t segmentsPerPage = 255) {
  // Lacing values of all packets in a row. A packet is cut into 255s and ends with a smaller
  // value: 600 bytes give 255, 255, 90.
  std::vector<std::uint8_t> laces;
  Bytes data;
  for (const auto& p : packets) {
    std::size_t left = p.size();
    while (left >= 255) {
      laces.push_back(255);
      left -= 255;
    }
    // Also written when nothing is left, so a packet of exactly 255 bytes becomes 255, 0. Without
    // the 0 it would seem to go on into the next packet.
    laces.push_back(static_cast<std::uint8_t>(left));
    data.insert(data.end(), p.begin(), p.end());
  }
  Bytes out;
  std::size_t dataAt = 0;
  for (std::size_t first = 0; first < laces.size(); first += segmentsPerPage) {
    // Must not exceed 255, as the count is stored in a single byte.
    const auto count = std::min(segmentsPerPage, laces.size() - first);
    append(out, "OggS");
    // Stands for the version, flags, position, serial, sequence and checksum fields. They stay
    // zero, so a reader that checked the checksum or the continuation flag would reject these
    // pages. With the marker and the count byte the fixed header is 27 bytes.
    out.insert(out.end(), 22, 0);
    out.push_back(static_cast<std::uint8_t>(count));
    std::size_t bytes = 0;
    for (std::size_t i = first; i < first + count; ++i) {
      out.push_back(laces[i]);
      bytes += laces[i];
    }
    // The page carries as many data bytes as its lacing values add up to, and the next page goes
    // on from there.
    out.insert(out.end(), data.begin() + dataAt, data.begin() + dataAt + bytes);
    dataAt += bytes;
  }
  return out;
}

class OggCommentsTest : public testing::Test {
 protected:
  std::filesystem::path write(const Bytes& bytes) {
    // A new number for each call, so one test can write several files without overwriting.
    const auto file = folder_ / ("f" + std::to_string(++count_) + ".ogg");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return file;
  }
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's folder.
    folder_ = std::filesystem::temp_directory_path() / ("ogg-comments-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
  int count_ = 0;
};

const Bytes vorbisIdentification = packet("\x01vorbis", Bytes(23, 0));
const Bytes vorbisSetup = packet("\x05vorbis", Bytes(40, 7));

TEST_F(OggCommentsTest, VorbisCommentSharingAPageWithTheSetupPacket) {
  const auto comments = packet("\x03vorbis", commentBlock({"TITLE=Rain", "ARTIST=Nina", "ALBUM=Blue", "GENRE=Pop"}));
  const auto file = write(oggStream({vorbisIdentification, comments, vorbisSetup}));
  // GENRE is missing because it is not among the tags kept.
  EXPECT_EQ(oggComments(file), (OggCommentMap{{"TITLE", "Rain"}, {"ARTIST", "Nina"}, {"ALBUM", "Blue"}}));
}

TEST_F(OggCommentsTest, OpusTagsAfterTheIdentificationPacket) {
  const auto head = packet("OpusHead", Bytes(11, 1));
  const auto tags = packet("OpusTags", commentBlock({"title=Rain", "performer=Nina"}));
  // The comments were written with lower-case names; the keys come back in upper case.
  EXPECT_EQ(oggComments(write(oggStream({head, tags}))), (OggCommentMap{{"TITLE", "Rain"}, {"PERFORMER", "Nina"}}));
}

TEST_F(OggCommentsTest, FlacCommentBlockOnlyAfterTheFlacPacket) {
  // The literal is split because F is a hex digit and would otherwise be taken into the escape
  // before it.
  const auto mapping = packet("\x7F" "FLAC", Bytes(30, 0));
  // The explicit length keeps the leading zero bytes, at which a plain literal would end. The last
  // byte, hex 22, is the body's length of 34.
  const auto streamInfo = packet(std::string_view("\0\0\0\x22", 4), Bytes(34, 0));
  auto block = commentBlock({"ALBUMARTIST=Nina"});
  // 132 is 128 + 4: a comment block with the flag for the last block set.
  for (std::uint8_t type : {4, 132}) {
    // The three length bytes are zero although a block follows, so its comments are found without
    // relying on that field.
    const auto comments = packet(std::string(1, static_cast<char>(type)) + std::string("\0\0\0", 3), block);
    EXPECT_EQ(oggComments(write(oggStream({mapping, streamInfo, comments}))), (OggCommentMap{{"ALBUMARTIST", "Nina"}}));
    // Without the FLAC packet first, a block of type 4 is just another packet.
    EXPECT_TRUE(oggComments(write(oggStream({streamInfo, comments}))).empty());
  }
}

TEST_F(OggCommentsTest, PacketContinuedOverThreePages) {
  const auto comments = packet("\x03vorbis", commentBlock({"TITLE=" + std::string(600, 'r'), "ARTIST=Nina"}));
  // The laces are 30, then 255, 255, 136 for the 646-byte comment packet. At two per page it
  // starts on the first page and ends on the second.
  const auto stream = oggStream({vorbisIdentification, comments}, 2);
  EXPECT_EQ(oggComments(write(stream)), (OggCommentMap{{"TITLE", std::string(600, 'r')}, {"ARTIST", "Nina"}}));
}

TEST_F(OggCommentsTest, CommentRules) {
  const auto comments = packet(
      "\x03vorbis",
      commentBlock({"title=Rain", "Artist=", "=Nina", "ARTIST= unknown ", "artist=Nina", "ARTIST=Other",
                    "album artist=X", "ALBUMARTIST=Y", "ALBUM=A=B", "Performer=caf\xe9", "COMMENT=free"}));
  // The empty "Artist=" and the placeholder " unknown " are passed over, so the first real artist,
  // Nina, wins and Other comes too late. "ALBUM=A=B" is split at its first equals sign.
  EXPECT_EQ(oggComments(write(oggStream({comments}))),
            (OggCommentMap{{"TITLE", "Rain"},
                           {"ARTIST", "Nina"},
                           {"ALBUM ARTIST", "X"},
                           {"ALBUMARTIST", "Y"},
                           {"ALBUM", "A=B"},
                           {"PERFORMER", "caf\xef\xbf\xbd"}}));
}

TEST_F(OggCommentsTest, MalformedInputGivesWhatWasSafelyRead) {
  // A comment count that the packet cannot hold: nothing, even from valid comments.
  auto counted = commentBlock({"TITLE=Rain"}, 1000);
  // Leaves exactly 100 bytes after the count. 1000 comments would need 4000 bytes for their
  // lengths alone, so the count cannot be true.
  counted.resize(counted.size() + 100 - 14, 0);
  EXPECT_TRUE(readComments(packet("\x03vorbis", counted), 7).empty());
  // A vendor length past the end.
  Bytes vendor;
  appendLength(vendor, 50);
  EXPECT_TRUE(readComments(vendor, 0).empty());
  // A comment running past the end keeps the comments before it.
  auto truncated = commentBlock({"TITLE=Rain", "ARTIST=Nina"});
  // The second comment still claims 11 bytes but has 9 left.
  truncated.resize(truncated.size() - 2);
  EXPECT_EQ(readComments(truncated, 0), (OggCommentMap{{"TITLE", "Rain"}}));

  const auto good = oggStream({packet("\x03vorbis", commentBlock({"TITLE=Rain"}))});
  // Junk after a complete comment packet does not matter; junk before it stops the walk.
  auto junkAfter = good;
  append(junkAfter, "garbage");
  EXPECT_EQ(oggComments(write(junkAfter)).at("TITLE"), "Rain");
  auto junkBefore = oggStream({vorbisIdentification});
  append(junkBefore, "garbage");
  // The page after the junk is intact, yet it is not searched for.
  junkBefore.insert(junkBefore.end(), good.begin(), good.end());
  EXPECT_TRUE(oggComments(write(junkBefore)).empty());
  // A page whose data runs past the end of the file.
  auto cut = good;
  // The lacing values now promise three bytes more than the file holds.
  cut.resize(cut.size() - 3);
  EXPECT_TRUE(oggComments(write(cut)).empty());
  // Too short, empty, missing, a folder.
  EXPECT_TRUE(oggComments(write(Bytes(good.begin(), good.begin() + 26))).empty());
  EXPECT_TRUE(oggComments(write({})).empty());
  EXPECT_TRUE(oggComments(folder_ / "missing.ogg").empty());
  EXPECT_TRUE(oggComments(folder_).empty());
}

TEST_F(OggCommentsTest, CommentPacketEndingBeyondTheReadLimit) {
  const auto huge = packet("\x03vorbis", commentBlock({"TITLE=Rain", "METADATA_BLOCK_PICTURE=" + std::string(600000, 'p')}));
  // The title stands near the start of the packet, but a packet whose end is not reached gives
  // nothing at all.
  EXPECT_TRUE(oggComments(write(oggStream({vorbisIdentification, huge}))).empty());
}

}  // namespace
}  // namespace quillmere::library
