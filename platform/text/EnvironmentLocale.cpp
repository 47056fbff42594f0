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
    if (id == "C" || id == "POSIX") return icu::Locale("en_US_POSIX");
    return icu::Locale(id.c_str());
  }
  return icu::Locale::getDefault();
}

}  // namespace quillmere::platform
