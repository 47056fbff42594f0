#include "library/LibraryTags.hpp"

#include <array>
#include <cctype>

#include "library/OggComments.hpp"
#include "library/TagRules.hpp"
#include "platform/text/Folding.hpp"

namespace quillmere::library {
namespace {

using platform::MetadataItem;

constexpr std::array<std::string_view, 2> titleIdentifiers{"vorb/TITLE", "caaf/info-title"};
// List order is preference: an ARTIST item wins over a PERFORMER item even when PERFORMER comes
// first in the file's metadata.
constexpr std::array<std::string_view, 3> artistIdentifiers{"vorb/ARTIST", "caaf/info-artist", "vorb/PERFORMER"};
constexpr std::array<std::string_view, 2> albumIdentifiers{"vorb/ALBUM", "caaf/info-album"};
// The album artist is not looked up among the common items, so this list also names the ID3 and
// iTunes keys.
constexpr std::array<std::string_view, 5> albumArtistIdentifiers{"id3/TPE2", "itsk/aART", "vorb/ALBUMARTIST",
                                                                 "vorb/ALBUM ARTIST", "caaf/info-album%20artist"};

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Identifiers are nearly always ASCII; the Unicode comparison is kept for the
// rest without paying for it on every item of every file.
bool sameIdentifier(std::string_view a, std::string_view b) {
  if (isAscii(a) && isAscii(b)) {
    // Unequal lengths settle it only because ASCII case changes keep the length; other letters may
    // change theirs. The casts below matter because tolower is undefined for negative char values.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
        return false;
      }
    }
    return true;
  }
  return platform::equalIgnoringCase(a, b);
}

// Nothing comes back for an item without a string, so the searches move on to the next item.
std::optional<std::string> usable(const MetadataItem& item) {
  if (!item.stringValue) return std::nullopt;
  return tagValue(*item.stringValue);
}

bool isOggFile(const std::filesystem::path& file) {
  const auto extension = platform::lowercased(file.extension().string());
  return extension == ".ogg" || extension == ".oga" || extension == ".opus";
}

void fillFrom(std::optional<std::string>& field, const OggCommentMap& comments, std::string_view name) {
  if (field) return;
  if (const auto found = comments.find(std::string(name)); found != comments.end()) field = found->second;
}

}  // namespace

std::optional<std::string> text(std::string_view identifier, const std::vector<MetadataItem>& items) {
  for (const auto* item : platform::metadataItems(items, identifier)) {
    if (auto value = usable(*item)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> text(std::span<const std::string_view> identifiers, const std::vector<MetadataItem>& items) {
  for (const auto identifier : identifiers) {
    for (const auto& item : items) {
      if (!item.identifier || !sameIdentifier(*item.identifier, identifier)) continue;
      if (auto value = usable(item)) return value;
    }
  }
  return std::nullopt;
}

LibraryTags libraryTags(const platform::AssetMetadata& asset, const std::filesystem::path& file,
                        const std::filesystem::path& directory, const std::vector<MetadataItem>& common) {
  auto title = text(platform::commonIdentifierTitle, common);
  auto artist = text(platform::commonIdentifierArtist, common);
  auto album = text(platform::commonIdentifierAlbumName, common);

  const auto& metadata = asset.metadata;
  auto albumArtist = text(albumArtistIdentifiers, metadata);
  if (!title) title = text(titleIdentifiers, metadata);
  if (!artist) artist = text(artistIdentifiers, metadata);
  if (!album) album = text(albumIdentifiers, metadata);

  // TagLib reads an Ogg file's comment header whole; only where it could not
  // does the file need opening a second time for its comments.
  if ((!title || !artist || !album || !albumArtist) && isOggFile(file) && !asset.oggCommentsRead) {
    const auto comments = oggComments(file);
    fillFrom(title, comments, "TITLE");
    fillFrom(artist, comments, "ARTIST");
    fillFrom(artist, comments, "PERFORMER");
    fillFrom(album, comments, "ALBUM");
    fillFrom(albumArtist, comments, "ALBUMARTIST");
    fillFrom(albumArtist, comments, "ALBUM ARTIST");
  }

  const auto folder = folderTags(file, directory, artist ? artist : albumArtist, album);
  const auto nameTitle = fileTitle(file);
  const auto pair = namePair(nameTitle);

  LibraryTags tags;
  if (artist) {
    tags.artist = *artist;
  } else if (albumArtist) {
    tags.artist = *albumArtist;
  } else if (folder.artist) {
    tags.artist = *folder.artist;
  } else if (pair) {
    tags.artist = pair->first;
  } else {
    tags.artist = unknownArtist;
  }

  if (title) {
    tags.title = *title;
  } else if (pair && platform::equalIgnoringCase(pair->first, tags.artist)) {
    tags.title = pair->second;
  } else {
    tags.title = nameTitle;
  }

  tags.album = album ? *album : folder.album ? *folder.album : std::string(unknownAlbum);
  tags.albumArtist = std::move(albumArtist);
  return tags;
}

}  // namespace quillmere::library
