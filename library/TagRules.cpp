/*
 * Derives artist, album and title text from tags, file names and folder names. tagValue is the
 * shared filter: namePair and folderTags pass their pieces through it, so placeholders are refused
 * alike in both. folderTags strips the library folder and disc folders from the path, then reads
 * the remaining names, using the existing tags to settle what a lone folder means. Paths are
 * handled purely as text; the disk is not consulted.
 */
#include "library/TagRules.hpp"

#include <array>
#include <cctype>
#include <vector>

#include "platform/text/CharacterClasses.hpp"
#include "platform/text/Folding.hpp"
#include "platform/text/Regex.hpp"
#include "platform/text/Utf8.hpp"

namespace quillmere::library {
namespace {

// Entries here and in collectionNames must be lower case, because the text is lower-cased before
// the comparison.
constexpr std::array<std::string_view, 5> placeholders{"", "unknown", "unknown artist", "unknown album",
                                                       "unknown title"};
constexpr std::array<std::string_view, 7> collectionNames{"music",  "audio",  "downloads", "albums",
                                                          "artists", "tracks", "various"};
constexpr std::string_view pairSeparator = " - ";

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  for (auto candidate : names) {
    if (candidate == name) return true;
  }
  return false;
}

// Path names as display text, without the empty name a trailing separator gives.
std::vector<std::string> components(const std::filesystem::path& path) {
  std::vector<std::string> names;
  for (const auto& element : path) {
    if (!element.empty()) names.push_back(platform::decodeUtf8Lossy(element.native()));
  }
  return names;
}

// A cleaned name that is not a collection folder, or nothing.
std::optional<std::string> namedFolder(std::string_view name) {
  auto value = tagValue(name);
  if (value && isCollectionFolder(*value)) return std::nullopt;
  return value;
}

// Two missing values do not count as the same, so an absent tag cannot confirm a folder name.
bool sameIgnoringCase(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a && b && platform::equalIgnoringCase(*a, *b);
}

}  // namespace

std::optional<std::string> tagValue(std::string_view text) {
  auto trimmed = platform::trimWhitespaceAndControls(text);
  if (contains(placeholders, platform::lowercased(trimmed))) return std::nullopt;
  return trimmed;
}

bool isCollectionFolder(std::string_view name) { return contains(collectionNames, platform::lowercased(name)); }

bool isDiscFolder(std::string_view name) {
  static const platform::Regex discFolder("^(cd|disc|disk)[ ._-]*\\d+$", {.caseInsensitive = true});
  // Most folder names fail at the first letter; the pattern runs only for the rest.
  const char first = name.empty() ? '\0' : static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return (first == 'c' || first == 'd') && discFolder.matches(name);
}

std::optional<NamePair> namePair(std::string_view text) {
  // Only the first separator splits: "A - B - C" gives "A" and "B - C".
  const auto separator = text.find(pairSeparator);
  if (separator == std::string_view::npos) return std::nullopt;
  auto first = tagValue(text.substr(0, separator));
  if (!first || !platform::containsLetter(*first)) return std::nullopt;
  auto second = tagValue(text.substr(separator + pairSeparator.size()));
  if (!second) return std::nullopt;
  return NamePair{std::move(*first), std::move(*second)};
}

std::string fileTitle(const std::filesystem::path& file) {
  // A letter must follow the number, so "01. 2nd Song" keeps its digits.
  static const platform::Regex trackNumber("^\\d{1,3}(?:\\.\\s*|\\s+-\\s+)(?=\\p{L})");
  auto name = platform::decodeUtf8Lossy(file.filename().native());
  // Only the last extension goes: "Rain.live.flac" becomes "Rain.live".
  const auto dot = name.rfind('.');
  // A name that is only an extension (".flac") keeps its text, as file
  // managers show it.
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  // \d takes any Unicode digit, so only an ASCII non-digit rules the pattern out early.
  const auto first = name.empty() ? 0 : static_cast<unsigned char>(name[0]);
  if (first < 0x80 && !std::isdigit(first)) return name;
  // "01. Rain" and "1 - Rain" become "Rain". "2001 - Rain" stays whole, as the pattern takes at
  // most three digits.
  return trackNumber.removingFirstMatch(name);
}

FolderTags folderTags(const std::filesystem::path& file, const std::filesystem::path& directory,
                      const std::optional<std::string>& artist, const std::optional<std::string>& album) {
  const auto libraryNames = components(directory);
  auto parts = components(file.parent_path());
  // Names are dropped by count, not compared, so `file` must lie below `directory`, with both
  // paths written the same way. For library /m/Music, the file /m/Music/A/B/CD1/x.flac leaves A, B
  // and CD1, and then A and B once the disc folder is popped.
  parts.erase(parts.begin(), parts.begin() + std::min(parts.size(), libraryNames.size()));
  while (!parts.empty() && isDiscFolder(parts.back())) parts.pop_back();

  // 0 is the library folder itself, 1 its parent; counting past the top gives an empty string
  // instead of an out-of-range read.
  const auto ancestor = [&](std::size_t up) -> std::string {
    return libraryNames.size() > up ? libraryNames[libraryNames.size() - 1 - up] : std::string();
  };
  const auto root = namedFolder(ancestor(0));

  // Only the two folders nearest the file count, so in Genre/Artist/Album the genre is ignored.
  if (parts.size() >= 2) return {namedFolder(parts[parts.size() - 2]), namedFolder(parts.back())};

  if (parts.size() == 1) {
    if (auto folder = namedFolder(parts.front())) {
      // The order of these checks matters. Agreement with a tag is the strongest evidence and
      // comes before splitting the name; guesses from position come last, and a folder that
      // nothing else explains is taken as the artist.
      if (sameIgnoringCase(album, folder)) return {root, folder};
      if (root && sameIgnoringCase(artist, root)) return {root, folder};
      if (auto pair = namePair(*folder)) return {pair->first, pair->second};
      if (artist && !sameIgnoringCase(artist, folder)) return {std::nullopt, folder};
      // With /Music/Nightjar as the library folder and Dawn inside it, this gives artist Nightjar
      // and album Dawn.
      if (root && isCollectionFolder(ancestor(1))) return {root, folder};
      return {folder, std::nullopt};
    }
  }

  // Reached when the file lies directly in the library folder, or when its one folder has a
  // collection or placeholder name.
  if (!root) return {};
  if (auto pair = namePair(*root)) return {pair->first, pair->second};
  // With /Music/Nightjar/Dawn itself as the library folder, ancestor(2) is Music, so the artist is
  // Nightjar and the album Dawn.
  if (sameIgnoringCase(album, root) || isCollectionFolder(ancestor(2))) return {namedFolder(ancestor(1)), root};
  return {};
}

}  // namespace quillmere::library
