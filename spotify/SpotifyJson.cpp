#include "spotify/SpotifyJson.hpp"

namespace quillmere::spotify {

nlohmann::json decodeAnswer(std::string_view text) {
  bool tooDeep = false;
  const nlohmann::json::parser_callback_t limit = [&tooDeep](int depth, nlohmann::json::parse_event_t,
                                                             nlohmann::json&) {
    if (depth > deepestAnswer) tooDeep = true;
    return !tooDeep;
  };
  nlohmann::json value = nlohmann::json::parse(text, limit, false);
  if (tooDeep) throw SpotifyDecodeError("The answer is nested too deeply.");
  if (value.is_discarded()) throw SpotifyDecodeError("The answer is not JSON.");
  if (!value.is_object() && !value.is_array()) throw SpotifyDecodeError("The answer is neither an object nor a list.");
  return value;
}

namespace {

const nlohmann::json* memberAt(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

}  // namespace

const std::string* textAt(const nlohmann::json& value, std::string_view key) {
  const auto* member = memberAt(value, key);
  return member && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
}

const nlohmann::json* objectAt(const nlohmann::json& value, std::string_view key) {
  const auto* member = memberAt(value, key);
  return member && member->is_object() ? member : nullptr;
}

const nlohmann::json* listAt(const nlohmann::json& value, std::string_view key) {
  const auto* member = memberAt(value, key);
  return member && member->is_array() ? member : nullptr;
}

}  // namespace quillmere::spotify
