// Feeds arbitrary bytes to the catalog reader. Whatever it accepts must write
// back to a text that reads as the same catalog and writes the same again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "library/LibraryCatalog.hpp"
#include "library/LibraryError.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmere::library;
  LibraryCatalog catalog;
  try {
    catalog = decodeCatalog(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const LibraryError&) {
    return 0;
  }
  std::string once;
  try {
    once = encodeCatalog(catalog);
  } catch (const LibraryError&) {
    // Only a number JSON cannot hold may stop a save, and the reader never
    // produces one.
    std::abort();
  }
  const std::string twice = encodeCatalog(decodeCatalog(once));
  if (once != twice) std::abort();
  return 0;
}
