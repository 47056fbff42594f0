#include "library/MediaTypes.hpp"

namespace quillmere::library {

const std::map<std::string, std::string, std::less<>>& mediaTypes() {
  static const std::map<std::string, std::string, std::less<>> table{
      {"mp3", "audio/mpeg"}, {"m4a", "audio/mp4"},  {"aac", "audio/aac"},  {"wav", "audio/wav"},
      {"aif", "audio/aiff"}, {"aiff", "audio/aiff"}, {"flac", "audio/flac"}, {"ogg", "audio/ogg"},
      {"opus", "audio/ogg"}, {"oga", "audio/ogg"},   {"webm", "audio/webm"}, {"caf", "audio/x-caf"},
  };
  return table;
}

std::optional<std::string> libraryContentType(const std::filesystem::path& file) {
  auto name = file.filename().native();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return std::nullopt;
  // ASCII lower-casing decides the same as full Unicode lower-casing here: no
  // character outside ASCII lower-cases to a text made only of the table's letters.
  std::string extension;
  for (char c : name.substr(dot + 1)) extension.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
  auto found = mediaTypes().find(extension);
  if (found == mediaTypes().end()) return std::nullopt;
  return found->second;
}

}  // namespace quillmere::library
