#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::platform {

// Windows-1252 bytes as UTF-8: Latin-1 with printable characters in 0x80-0x9F.
// The five bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D)
// make the text not Windows-1252 at all: nothing.
std::optional<std::string> decodeWindows1252(std::string_view bytes);

}  // namespace quillmere::platform
