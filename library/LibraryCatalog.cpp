#include "library/LibraryCatalog.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "library/FileUrl.hpp"
#include "library/LibraryError.hpp"

namespace quillmere::library {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Why a member failed; turned into the one catalog error at the top.
struct Malformed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---- writing

OrderedJson number(double value) {
  if (!std::isfinite(value)) {
    throw LibraryError(LibraryError::Code::encoding, "The library couldn’t be saved because a number isn’t finite.");
  }
  // Whole numbers go out as integers so they carry no ".0"; everything else in
  // the shortest form that reads back as the same double.
  if (value == std::trunc(value) && std::fabs(value) < 9.0e15) return OrderedJson(static_cast<std::int64_t>(value));
  return OrderedJson(value);
}

std::string base64(const platform::Bytes& bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t(bytes[i]) << 16) | (i + 1 < bytes.size() ? std::uint32_t(bytes[i + 1]) << 8 : 0) |
                            (i + 2 < bytes.size() ? std::uint32_t(bytes[i + 2]) : 0);
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? alphabet[n & 63] : '=');
  }
  return out;
}

OrderedJson encodeStamp(const LibraryFileStamp& stamp) {
  OrderedJson out = OrderedJson::object();
  out["modified"] = number(stamp.modified);
  out["size"] = stamp.size;
  if (stamp.cover) out["cover"] = fileUrlText(*stamp.cover);
  if (stamp.coverModified) out["coverModified"] = number(*stamp.coverModified);
  return out;
}

OrderedJson encodeTrack(const LibraryTrack& track) {
  OrderedJson out = OrderedJson::object();
  out["id"] = track.id;
  out["file"] = fileUrlText(track.file);
  out["title"] = track.title;
  out["artist"] = track.artist;
  out["album"] = track.album;
  if (track.duration) out["duration"] = number(*track.duration);
  if (track.artworkID) out["artworkID"] = *track.artworkID;
  if (track.stamp) out["stamp"] = encodeStamp(*track.stamp);
  if (track.albumArtist) out["albumArtist"] = *track.albumArtist;
  return out;
}

OrderedJson encodeFolder(const LibraryFolder& folder) {
  OrderedJson out = OrderedJson::object();
  out["id"] = folder.id.upperText();
  out["directory"] = fileUrlText(folder.directory, true);
  if (folder.bookmark) out["bookmark"] = base64(*folder.bookmark);
  OrderedJson tracks = OrderedJson::array();
  for (const auto& track : folder.tracks) tracks.push_back(encodeTrack(track));
  out["tracks"] = std::move(tracks);
  if (folder.metadataVersion) out["metadataVersion"] = *folder.metadataVersion;
  if (folder.volumePath) out["volumePath"] = *folder.volumePath;
  return out;
}

// ---- reading

const Json* member(const Json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

const Json& required(const Json& object, const char* name) {
  const Json* value = member(object, name);
  if (!value) throw Malformed(std::string("missing ") + name);
  return *value;
}

std::string text(const Json& value, const char* name) {
  if (!value.is_string()) throw Malformed(std::string("not text: ") + name);
  return value.get<std::string>();
}

double real(const Json& value, const char* name) {
  if (!value.is_number()) throw Malformed(std::string("not a number: ") + name);
  return value.get<double>();
}

std::int64_t integer(const Json& value, const char* name) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
      throw Malformed(std::string("out of range: ") + name);
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (d == std::trunc(d) && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
  }
  throw Malformed(std::string("not a whole number: ") + name);
}

std::filesystem::path fileUrl(const Json& value, const char* name) {
  auto path = pathFromFileUrl(text(value, name));
  if (!path) throw Malformed(std::string("not a file URL: ") + name);
  return *path;
}

platform::Bytes unbase64(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) throw Malformed("bookmark is not Base64");
  platform::Bytes out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++padding;
      } else if (padding > 0 || (v[k] = value(c)) < 0) {
        throw Malformed("bookmark is not Base64");
      }
    }
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(std::uint8_t(n >> 16));
    if (padding < 2) out.push_back(std::uint8_t(n >> 8));
    if (padding < 1) out.push_back(std::uint8_t(n));
  }
  return out;
}

void requireObject(const Json& value, const char* what) {
  if (!value.is_object()) throw Malformed(std::string("not an object: ") + what);
}

LibraryFileStamp decodeStamp(const Json& value) {
  requireObject(value, "stamp");
  LibraryFileStamp stamp;
  stamp.modified = real(required(value, "modified"), "modified");
  stamp.size = integer(required(value, "size"), "size");
  if (auto* cover = member(value, "cover")) stamp.cover = fileUrl(*cover, "cover");
  if (auto* date = member(value, "coverModified")) stamp.coverModified = real(*date, "coverModified");
  return stamp;
}

LibraryTrack decodeTrack(const Json& value) {
  requireObject(value, "track");
  LibraryTrack track;
  track.id = text(required(value, "id"), "id");
  track.file = fileUrl(required(value, "file"), "file");
  track.title = text(required(value, "title"), "title");
  track.artist = text(required(value, "artist"), "artist");
  track.album = text(required(value, "album"), "album");
  if (auto* duration = member(value, "duration")) track.duration = real(*duration, "duration");
  if (auto* artwork = member(value, "artworkID")) track.artworkID = text(*artwork, "artworkID");
  if (auto* stamp = member(value, "stamp")) track.stamp = decodeStamp(*stamp);
  if (auto* albumArtist = member(value, "albumArtist")) track.albumArtist = text(*albumArtist, "albumArtist");
  return track;
}

LibraryFolder decodeFolder(const Json& value) {
  requireObject(value, "folder");
  LibraryFolder folder;
  auto id = platform::Uuid::parse(text(required(value, "id"), "id"));
  if (!id) throw Malformed("folder id is not a UUID");
  folder.id = *id;
  folder.directory = fileUrl(required(value, "directory"), "directory");
  if (auto* bookmark = member(value, "bookmark")) folder.bookmark = unbase64(text(*bookmark, "bookmark"));
  const Json& tracks = required(value, "tracks");
  if (!tracks.is_array()) throw Malformed("tracks is not a list");
  folder.tracks.reserve(tracks.size());
  for (const auto& track : tracks) folder.tracks.push_back(decodeTrack(track));
  if (auto* version = member(value, "metadataVersion")) folder.metadataVersion = integer(*version, "metadataVersion");
  if (auto* volume = member(value, "volumePath")) folder.volumePath = text(*volume, "volumePath");
  return folder;
}

std::vector<LibraryFolder> decodeFolders(const Json& value) {
  if (!value.is_array()) throw Malformed("folders is not a list");
  std::vector<LibraryFolder> folders;
  folders.reserve(value.size());
  for (const auto& folder : value) folders.push_back(decodeFolder(folder));
  return folders;
}

LibraryCatalog decodeCurrentForm(const Json& root) {
  requireObject(root, "catalog");
  LibraryCatalog catalog;
  catalog.folders = decodeFolders(required(root, "folders"));
  if (auto* index = member(root, "exactDuplicates")) {
    requireObject(*index, "exactDuplicates");
    DuplicateMap map;
    for (const auto& [duplicate, kept] : index->items()) map.emplace(duplicate, text(kept, "exactDuplicates"));
    catalog.exactDuplicates = std::move(map);
  }
  return catalog;
}

}  // namespace

std::string encodeCatalog(const LibraryCatalog& catalog) {
  return encodeCatalog(catalog.folders, catalog.exactDuplicates);
}

std::string encodeCatalog(const std::vector<LibraryFolder>& folderList, const std::optional<DuplicateMap>& exactDuplicates) {
  OrderedJson root = OrderedJson::object();
  OrderedJson folders = OrderedJson::array();
  for (const auto& folder : folderList) folders.push_back(encodeFolder(folder));
  root["folders"] = std::move(folders);
  if (exactDuplicates) {
    OrderedJson index = OrderedJson::object();
    for (const auto& [duplicate, kept] : *exactDuplicates) index[duplicate] = kept;
    root["exactDuplicates"] = std::move(index);
  }
  // Texts come from tags and are decoded already; replacing what is still not
  // UTF-8 means saving can never fail on a strange byte.
  std::string compact = root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Outside strings JSON never holds "/", so every slash is inside a string.
  std::string out;
  out.reserve(compact.size() + compact.size() / 8);
  for (char c : compact) {
    if (c == '/') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

LibraryCatalog decodeCatalog(std::string_view text) {
  Json root;
  try {
    root = Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception&) {
    throw LibraryError(LibraryError::Code::unreadableCatalog,
                       "The library file couldn’t be read because it isn’t in the correct format.");
  }
  try {
    return decodeCurrentForm(root);
  } catch (const Malformed&) {
  } catch (const nlohmann::json::exception&) {
  }
  try {
    return LibraryCatalog{decodeFolders(root), std::nullopt};
  } catch (const std::exception& error) {
    throw LibraryError(LibraryError::Code::unreadableCatalog,
                       "The library file couldn’t be read because it isn’t in the correct format.");
  }
}

}  // namespace quillmere::library
