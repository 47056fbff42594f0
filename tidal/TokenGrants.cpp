#include "tidal/TokenGrants.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "tidal/TidalError.hpp"

namespace quillmere::tidal {

namespace {

nlohmann::json objectOf(std::string_view json) {
  auto parsed = nlohmann::json::parse(json, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) throw TidalError(TidalErrorCode::cannotDecodeContentData);
  return parsed;
}

std::string requiredText(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) throw TidalError(TidalErrorCode::cannotDecodeContentData);
  return found->get<std::string>();
}

double requiredNumber(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number()) throw TidalError(TidalErrorCode::cannotDecodeContentData);
  return found->get<double>();
}

// Present keys of another type fail the decoding, as absent ones do not.
std::optional<std::string> optionalText(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) throw TidalError(TidalErrorCode::cannotDecodeContentData);
  return found->get<std::string>();
}

}  // namespace

std::chrono::nanoseconds usableLifetime(double expiresIn) {
  constexpr double renewalMargin = 30;
  constexpr double longest = 365.0 * 24 * 3600;
  const double seconds = std::clamp(expiresIn - renewalMargin, 0.0, longest);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

DeveloperGrant decodeDeveloperGrant(std::string_view json) {
  const auto object = objectOf(json);
  DeveloperGrant grant;
  grant.accessToken = requiredText(object, "access_token");
  grant.expiresIn = requiredNumber(object, "expires_in");
  return grant;
}

AccountGrant decodeAccountGrant(std::string_view json) {
  const auto object = objectOf(json);
  AccountGrant grant;
  grant.accessToken = requiredText(object, "access_token");
  grant.refreshToken = optionalText(object, "refresh_token");
  grant.expiresIn = requiredNumber(object, "expires_in");
  grant.scope = optionalText(object, "scope");
  if (auto user = object.find("user_id"); user != object.end()) {
    if (user->is_string()) {
      grant.userId = user->get<std::string>();
    } else if (user->is_number_unsigned()) {
      grant.userId = std::to_string(user->get<std::uint64_t>());
    } else if (user->is_number_integer()) {
      grant.userId = std::to_string(user->get<std::int64_t>());
    }
  }
  return grant;
}

}  // namespace quillmere::tidal
