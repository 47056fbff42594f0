#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmere::bridges {

// The text value of `key` in a message body, or nothing when the body is no
// object or that value is absent or not text.
inline const std::string* textField(const nlohmann::json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  const auto found = body.find(key);
  return found != body.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// A message body whose every value is text and that holds `required`, as its
// fields: the shape of every bridge message that names an action or event.
// Nothing for any other body.
inline std::optional<std::map<std::string, std::string>> textFields(const nlohmann::json& body,
                                                                    std::string_view required) {
  if (!body.is_object()) return std::nullopt;
  std::map<std::string, std::string> fields;
  for (const auto& [key, value] : body.items()) {
    if (!value.is_string()) return std::nullopt;
    fields.emplace(key, value.get<std::string>());
  }
  if (!fields.contains(std::string(required))) return std::nullopt;
  return fields;
}

}  // namespace quillmere::bridges
