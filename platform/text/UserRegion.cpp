#include "platform/text/UserRegion.hpp"

#include <cstdlib>
#include <string_view>

#include "platform/text/EnvironmentLocale.hpp"

namespace quillmere::platform {

std::optional<std::string> userRegionCode() {
  const icu::Locale locale = environmentLocale("LC_MONETARY");
  // en_US_POSIX is what C and POSIX stand for, not a region anyone chose.
  if (std::string_view(locale.getVariant()) == "POSIX") return std::nullopt;
  const std::string_view country = locale.getCountry();
  if (country.size() != 2) return std::nullopt;
  return std::string(country);
}

}  // namespace quillmere::platform
