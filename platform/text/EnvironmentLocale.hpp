#pragma once

// Inside platform/text only: it names ICU.

#include <unicode/locid.h>

namespace quillmere::platform {

// The ICU locale that the process environment sets for one category: LC_ALL,
// else the category's own variable (LC_COLLATE, LC_MONETARY...), else LANG,
// without the codeset and modifier. C and POSIX, and none of them set, are the
// root locale.
icu::Locale environmentLocale(const char* categoryVariable);

}  // namespace quillmere::platform
