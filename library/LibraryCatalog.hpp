#pragma once

#include <string>
#include <string_view>

#include "library/LibraryFolder.hpp"

namespace quillmere::library {

// "Library.json": one compact JSON object {"folders": [...], "exactDuplicates": {...}},
// absent optionals left out, "/" written as "\/", file URLs percent-encoded
// byte by byte (so file names need not be UTF-8), whole numbers without a
// fraction and other numbers in their shortest exact form. Throws LibraryError
// (encoding) for a value JSON cannot hold, such as an infinite duration.
std::string encodeCatalog(const LibraryCatalog& catalog);
std::string encodeCatalog(const std::vector<LibraryFolder>& folders, const std::optional<DuplicateMap>& exactDuplicates);

// Reads the current form, else the older bare array of folders (which has no
// duplicate index). Nothing is partly read: one bad member anywhere fails the
// whole text with LibraryError (unreadableCatalog).
LibraryCatalog decodeCatalog(std::string_view text);

}  // namespace quillmere::library
