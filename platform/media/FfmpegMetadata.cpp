extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/media/AudioFileError.hpp"
#include "platform/media/ByteSource.hpp"
#include "platform/media/MetadataReaders.hpp"
#include "platform/media/SafeInput.hpp"

// FFmpeg hands tags over under its own generic names; for the containers it
// reads here they go back to the identifiers of their tag format:
//
//   demuxer        tags                 identifier of an item
//   caf            information chunk    "caaf/info-<key>", spaces as "%20" ("caaf/info-album%20artist")
//   aac, mp3, wav  ID3v2                "id3/<frame>": title TIT2, artist TPE1, album TALB,
//   aiff                                album_artist TPE2, performer TPE3, composer TCOM, genre TCON,
//                                       track TRCK, disc TPOS, date TDRC; other 4-letter frames as named
//   flac, ogg      Xiph comment         "vorb/<FIELD>": album_artist ALBUMARTIST, track TRACKNUMBER,
//                                       disc DISCNUMBER, others upper-cased
//   mov            iTunes atoms         "itsk/": title %A9nam, artist %A9ART, album %A9alb, album_artist aART
//   matroska/webm  Matroska tags        no items; only the common keys
//
// In every container "title", "artist" and "album" are the common keys, and the
// first attached picture is the common artwork.

namespace quillmere::platform::detail {
namespace {

struct Rename {
  const char* generic;
  const char* key;
};

constexpr Rename id3Frames[] = {{"title", "TIT2"},   {"artist", "TPE1"},   {"album", "TALB"},
                                {"album_artist", "TPE2"}, {"performer", "TPE3"}, {"composer", "TCOM"},
                                {"genre", "TCON"},    {"track", "TRCK"},    {"disc", "TPOS"},
                                {"date", "TDRC"}};
constexpr Rename xiphFields[] = {{"album_artist", "ALBUMARTIST"}, {"track", "TRACKNUMBER"}, {"disc", "DISCNUMBER"}};
constexpr Rename mp4Atoms[] = {
    {"title", "%A9nam"}, {"artist", "%A9ART"}, {"album", "%A9alb"}, {"album_artist", "aART"}};

template <std::size_t N>
const char* renamed(const Rename (&table)[N], std::string_view generic) {
  for (const auto& entry : table) {
    if (generic == entry.generic) return entry.key;
  }
  return nullptr;
}

std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool isFrameName(std::string_view key) {
  if (key.size() != 4) return false;
  for (char c : key) {
    if (!std::isupper(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool demuxerIs(const AVFormatContext* context, std::string_view name) {
  // Demuxer names list their aliases: "mov,mp4,m4a,...".
  std::string_view names = context->iformat->name;
  return names.substr(0, names.find(',')) == name;
}

std::optional<std::string> identifierFor(const AVFormatContext* context, const std::string& key) {
  if (demuxerIs(context, "caf")) {
    std::string identifier = "caaf/info-";
    for (char c : key) identifier += c == ' ' ? std::string("%20") : std::string(1, c);
    return identifier;
  }
  if (demuxerIs(context, "aac") || demuxerIs(context, "mp3") || demuxerIs(context, "wav") ||
      demuxerIs(context, "aiff")) {
    if (const auto* frame = renamed(id3Frames, key)) return std::string("id3/") + frame;
    if (isFrameName(key)) return "id3/" + key;
    return std::nullopt;
  }
  if (demuxerIs(context, "flac") || demuxerIs(context, "ogg")) {
    const auto* field = renamed(xiphFields, key);
    return "vorb/" + (field ? std::string(field) : upper(key));
  }
  if (demuxerIs(context, "mov")) {
    if (const auto* atom = renamed(mp4Atoms, key)) return std::string("itsk/") + atom;
  }
  return std::nullopt;
}

void readTags(const AVFormatContext* context, const AVDictionary* tags, AssetMetadata& out) {
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = av_dict_get(tags, "", entry, AV_DICT_IGNORE_SUFFIX))) {
    const std::string key = entry->key;
    const std::string value = entry->value;
    if (auto identifier = identifierFor(context, key)) out.metadata.push_back({std::move(identifier), value, {}});
    const auto lower = [&] {
      std::string l = key;
      for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return l;
    }();
    if (lower == "title") out.common.push_back({std::string(commonIdentifierTitle), value, {}});
    if (lower == "artist") out.common.push_back({std::string(commonIdentifierArtist), value, {}});
    if (lower == "album") out.common.push_back({std::string(commonIdentifierAlbumName), value, {}});
  }
}

std::optional<double> durationOf(AVFormatContext* context) {
  if (context->duration == AV_NOPTS_VALUE) {
    // Raw streams (ADTS AAC) learn their length only from the packets.
    if (avformat_find_stream_info(context, nullptr) < 0) return std::nullopt;
  }
  if (context->duration != AV_NOPTS_VALUE) return static_cast<double>(context->duration) / AV_TIME_BASE;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const auto* stream = context->streams[i];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && stream->duration != AV_NOPTS_VALUE) {
      return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<AssetMetadata> readWithFfmpeg(const std::filesystem::path& file) {
  try {
    auto source = ByteSource::file(file);
    SafeInput input(*source);
    auto* context = input.context();
    AssetMetadata out;
    readTags(context, context->metadata, out);
    bool picture = false;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
      const auto* stream = context->streams[i];
      if ((stream->disposition & AV_DISPOSITION_ATTACHED_PIC) && !picture && stream->attached_pic.size > 0) {
        const auto& packet = stream->attached_pic;
        out.common.push_back({std::string(commonIdentifierArtwork), std::nullopt,
                              Bytes(packet.data, packet.data + packet.size)});
        picture = true;
      } else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && out.common.empty()) {
        // Ogg and WebM keep an audio stream's comments on the stream.
        readTags(context, stream->metadata, out);
      }
    }
    out.duration = durationOf(context);
    out.opened = true;
    return out;
  } catch (const AudioFileError&) {
    return std::nullopt;
  }
}

}  // namespace quillmere::platform::detail
