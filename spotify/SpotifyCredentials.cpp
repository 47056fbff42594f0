#include "spotify/SpotifyCredentials.hpp"

#include <algorithm>
#include <cmath>

#include "spotify/SpotifyJson.hpp"

namespace quillmere::spotify {

namespace {

constexpr std::chrono::seconds validityMargin{60};

std::optional<std::string> optionalText(const nlohmann::json& answer, const char* key) {
  auto found = answer.find(key);
  if (found == answer.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) throw SpotifyDecodeError(std::string("\"") + key + "\" is not text.");
  return found->get<std::string>();
}

}  // namespace

bool SpotifyCredentials::validAt(platform::BootClock::time_point now) const {
  const auto lifetime = std::chrono::duration_cast<platform::BootClock::duration>(std::chrono::duration<double>(expiresIn));
  return issued + lifetime - validityMargin > now;
}

SpotifyCredentials SpotifyCredentials::decode(std::string_view text, platform::BootClock::time_point issued) {
  const nlohmann::json answer = decodeAnswer(text);
  if (!answer.is_object()) throw SpotifyDecodeError("The token answer is not an object.");
  SpotifyCredentials credentials;
  auto access = answer.find("access_token");
  if (access == answer.end() || !access->is_string()) throw SpotifyDecodeError("\"access_token\" is missing.");
  credentials.accessToken = access->get<std::string>();
  auto expires = answer.find("expires_in");
  if (expires == answer.end() || !expires->is_number() || !std::isfinite(expires->get<double>()))
    throw SpotifyDecodeError("\"expires_in\" is missing.");
  // A lifetime past a century is a century: it only has to outlast the run.
  credentials.expiresIn = std::clamp(expires->get<double>(), -3.2e9, 3.2e9);
  credentials.refreshToken = optionalText(answer, "refresh_token");
  credentials.scope = optionalText(answer, "scope");
  credentials.issued = issued;
  return credentials;
}

std::optional<std::string> tokenErrorCode(std::string_view text) {
  try {
    const nlohmann::json answer = decodeAnswer(text);
    auto code = answer.is_object() ? answer.find("error") : answer.end();
    if (answer.is_object() && code != answer.end() && code->is_string()) return code->get<std::string>();
  } catch (const SpotifyDecodeError&) {
  }
  return std::nullopt;
}

}  // namespace quillmere::spotify
