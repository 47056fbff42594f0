#include "platform/text/EnvironmentLocale.hpp"

#include <cstdlib>
#include <string>

namespace quillmere::platform {

icu::Locale environmentLocale(const char* categoryVariable) {
  for (const char* variable : {"LC_ALL", categoryVariable, "LANG"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    std::string id(value);
    id = id.substr(0, id.find_first_of(".@"));
    // ICU's en_US_POSIX, its reading of C, orders by code point ("Live"
    // before "blue album") and names a country nobody chose: C and POSIX
    // are the root locale.
    if (id == "C" || id == "POSIX") return icu::Locale::getRoot();
    return icu::Locale(id.c_str());
  }
  return icu::Locale::getRoot();
}

}  // namespace quillmere::platform
