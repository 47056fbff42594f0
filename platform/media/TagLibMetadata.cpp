#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

#include <taglib/aifffile.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include "platform/media/MetadataReaders.hpp"

// How each format's tags become identifiers (the key spaces a caller matches):
//
//   format            tag read              common title / artist / album / artwork   items ("metadata")
//   mp3               ID3v2, else ID3v1     TIT2 / TPE1 / TALB / first APIC           "id3/<frame id>" per text value
//   aif, aiff         ID3v2 chunk           TIT2 / TPE1 / TALB / first APIC           "id3/<frame id>"
//   wav               ID3v2 chunk, else     TIT2 / TPE1 / TALB / first APIC,          "id3/<frame id>" (INFO has no
//                     RIFF INFO             else INAM / IART / IPRD                   key space of its own)
//   m4a               iTunes atoms          ©nam / ©ART / ©alb / first covr           "itsk/<atom>", 0xA9 as "%A9"
//   flac              Xiph comment          TITLE / ARTIST / ALBUM / first PICTURE    "vorb/<FIELD>"
//   ogg, oga, opus    Xiph comment          TITLE / ARTIST / ALBUM / first            "vorb/<FIELD>"
//                     (Vorbis, Opus, FLAC)  METADATA_BLOCK_PICTURE
//
// ID3v2.2 frames arrive under their v2.4 names (TP2 as TPE2), as TagLib reads
// them. TXXX and COMM give their text without the description. Freeform MP4
// atoms ("----") and pictures other than the first are left out. TagLib keeps
// MP4 atoms and Xiph fields keyed by name, so items of one identifier keep file
// order while different identifiers come sorted; lookups go by identifier, so
// that order never decides which value wins.

namespace quillmere::platform::detail {
namespace {

std::string utf8(const TagLib::String& text) { return text.to8Bit(true); }

Bytes bytesOf(const TagLib::ByteVector& data) { return Bytes(data.begin(), data.end()); }

void addText(std::vector<MetadataItem>& items, std::string identifier, const TagLib::String& value) {
  items.push_back({std::move(identifier), utf8(value), std::nullopt});
}

void addTexts(std::vector<MetadataItem>& items, std::string_view identifier, const TagLib::StringList& values) {
  for (const auto& value : values) addText(items, std::string(identifier), value);
}

void addPicture(std::vector<MetadataItem>& items, const TagLib::ByteVector& data) {
  items.push_back({std::string(commonIdentifierArtwork), std::nullopt, bytesOf(data)});
}

bool hasCommon(const AssetMetadata& metadata, std::string_view identifier) {
  return !metadataItems(metadata.common, identifier).empty();
}

void readId3v2(const TagLib::ID3v2::Tag* tag, AssetMetadata& out) {
  if (!tag) return;
  bool picture = false;
  for (const auto* frame : tag->frameList()) {
    const std::string id(frame->frameID().data(), frame->frameID().size());
    const std::string identifier = "id3/" + id;
    if (const auto* user = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(frame)) {
      auto values = user->fieldList();
      if (!values.isEmpty()) values.erase(values.begin());  // the description
      addTexts(out.metadata, identifier, values);
    } else if (const auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frame)) {
      const auto values = text->fieldList();
      addTexts(out.metadata, identifier, values);
      if (id == "TIT2") addTexts(out.common, commonIdentifierTitle, values);
      if (id == "TPE1") addTexts(out.common, commonIdentifierArtist, values);
      if (id == "TALB") addTexts(out.common, commonIdentifierAlbumName, values);
    } else if (const auto* comment = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(frame)) {
      addText(out.metadata, identifier, comment->text());
    } else if (const auto* image = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame)) {
      if (!picture) addPicture(out.common, image->picture());
      picture = true;
    }
  }
}

// ID3v1 and RIFF INFO know only the basic fields; they count where the richer
// tag gave nothing.
void addBasicFallback(AssetMetadata& out, const TagLib::String& title, const TagLib::String& artist,
                      const TagLib::String& album) {
  const std::pair<std::string_view, const TagLib::String*> fields[] = {
      {commonIdentifierTitle, &title}, {commonIdentifierArtist, &artist}, {commonIdentifierAlbumName, &album}};
  for (const auto& [identifier, value] : fields) {
    if (!value->isEmpty() && !hasCommon(out, identifier)) addText(out.common, std::string(identifier), *value);
  }
}

void readXiph(TagLib::Ogg::XiphComment* tag, AssetMetadata& out) {
  if (!tag) return;
  for (const auto& [name, values] : tag->fieldListMap()) {
    const auto field = utf8(name);
    addTexts(out.metadata, "vorb/" + field, values);
    if (field == "TITLE") addTexts(out.common, commonIdentifierTitle, values);
    if (field == "ARTIST") addTexts(out.common, commonIdentifierArtist, values);
    if (field == "ALBUM") addTexts(out.common, commonIdentifierAlbumName, values);
  }
  if (!hasCommon(out, commonIdentifierArtwork)) {
    const auto pictures = tag->pictureList();
    if (!pictures.isEmpty()) addPicture(out.common, pictures.front()->data());
  }
}

std::string mp4Identifier(const TagLib::String& key) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string identifier = "itsk/";
  for (const auto byte : key.data(TagLib::String::Latin1)) {
    const auto c = static_cast<unsigned char>(byte);
    if (c >= 0x80 || c < 0x20 || c == '%') {
      identifier += '%';
      identifier += hex[c >> 4];
      identifier += hex[c & 0x0F];
    } else {
      identifier += static_cast<char>(c);
    }
  }
  return identifier;
}

void readMp4(const TagLib::MP4::Tag* tag, AssetMetadata& out) {
  if (!tag) return;
  for (const auto& [key, item] : tag->itemMap()) {
    if (key.startsWith("----")) continue;
    if (key == "covr") {
      const auto covers = item.toCoverArtList();
      if (!covers.isEmpty()) addPicture(out.common, covers.front().data());
      continue;
    }
    const auto values = item.toStringList();
    addTexts(out.metadata, mp4Identifier(key), values);
    if (key == "\251nam") addTexts(out.common, commonIdentifierTitle, values);
    if (key == "\251ART") addTexts(out.common, commonIdentifierArtist, values);
    if (key == "\251alb") addTexts(out.common, commonIdentifierAlbumName, values);
  }
}

void readDuration(const TagLib::File& file, AssetMetadata& out) {
  if (const auto* properties = file.audioProperties(); properties && properties->lengthInMilliseconds() > 0) {
    out.duration = properties->lengthInMilliseconds() / 1000.0;
  }
}

std::string lowerExtension(const std::filesystem::path& file) {
  auto extension = file.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

template <typename File, typename... Arguments>
std::unique_ptr<File> openValid(TagLib::IOStream* stream, Arguments... arguments) {
  stream->seek(0);
  auto file = std::make_unique<File>(stream, arguments...);
  // TagLib calls an empty or audio-less file valid when its tag parses; without
  // audio properties there is no audio to speak of.
  if (!file->isValid() || !file->audioProperties() || file->audioProperties()->sampleRate() <= 0) return nullptr;
  return file;
}

constexpr auto style = TagLib::AudioProperties::Average;

}  // namespace

std::optional<AssetMetadata> readWithTagLib(const std::filesystem::path& path) {
  const auto extension = lowerExtension(path);
  static const char* const known[] = {"mp3", "m4a", "flac", "ogg", "oga", "opus", "wav", "aif", "aiff"};
  if (std::find(std::begin(known), std::end(known), extension) == std::end(known)) return std::nullopt;

  const int fd = openMediaFile(path);
  if (fd < 0) return std::nullopt;
  // The stream owns the descriptor from here and closes it.
  TagLib::FileStream stream(fd, true);
  if (!stream.isOpen()) {
    ::close(fd);
    return std::nullopt;
  }
  auto* frames = TagLib::ID3v2::FrameFactory::instance();

  AssetMetadata out;
  if (extension == "mp3") {
    auto file = openValid<TagLib::MPEG::File>(&stream, frames, true, style);
    if (!file) return std::nullopt;
    readId3v2(file->ID3v2Tag(false), out);
    if (const auto* v1 = file->ID3v1Tag(false)) addBasicFallback(out, v1->title(), v1->artist(), v1->album());
    readDuration(*file, out);
  } else if (extension == "m4a") {
    auto file = openValid<TagLib::MP4::File>(&stream, true, style);
    if (!file) return std::nullopt;
    readMp4(file->tag(), out);
    readDuration(*file, out);
  } else if (extension == "flac") {
    auto file = openValid<TagLib::FLAC::File>(&stream, frames, true, style);
    if (!file) return std::nullopt;
    const auto pictures = file->pictureList();
    if (!pictures.isEmpty()) addPicture(out.common, pictures.front()->data());
    readXiph(file->xiphComment(false), out);
    readDuration(*file, out);
  } else if (extension == "wav") {
    auto file = openValid<TagLib::RIFF::WAV::File>(&stream, true, style);
    if (!file) return std::nullopt;
    if (file->hasID3v2Tag()) readId3v2(file->ID3v2Tag(), out);
    if (file->hasInfoTag()) {
      const auto* info = file->InfoTag();
      addBasicFallback(out, info->title(), info->artist(), info->album());
    }
    readDuration(*file, out);
  } else if (extension == "aif" || extension == "aiff") {
    auto file = openValid<TagLib::RIFF::AIFF::File>(&stream, true, style);
    if (!file) return std::nullopt;
    if (file->hasID3v2Tag()) readId3v2(file->tag(), out);
    readDuration(*file, out);
  } else {
    // An Ogg file's extension does not say which codec it holds.
    if (auto vorbis = openValid<TagLib::Ogg::Vorbis::File>(&stream, true, style)) {
      readXiph(vorbis->tag(), out);
      readDuration(*vorbis, out);
    } else if (auto opus = openValid<TagLib::Ogg::Opus::File>(&stream, true, style)) {
      readXiph(opus->tag(), out);
      readDuration(*opus, out);
    } else if (auto flac = openValid<TagLib::Ogg::FLAC::File>(&stream, true, style)) {
      readXiph(flac->tag(), out);
      readDuration(*flac, out);
    } else {
      return std::nullopt;
    }
    out.oggCommentsRead = true;
  }
  out.opened = true;
  return out;
}

}  // namespace quillmere::platform::detail
