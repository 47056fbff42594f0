#pragma once

#include <string_view>

namespace quillmere::server::status {

// The status texts (after "HTTP/1.1 ") that the server and the file shares send.
inline constexpr std::string_view ok = "200 OK";
inline constexpr std::string_view noContent = "204 No Content";
inline constexpr std::string_view partialContent = "206 Partial Content";
inline constexpr std::string_view badRequest = "400 Bad Request";
inline constexpr std::string_view notFound = "404 Not Found";
inline constexpr std::string_view methodNotAllowed = "405 Method Not Allowed";
inline constexpr std::string_view rangeNotSatisfiable = "416 Range Not Satisfiable";
inline constexpr std::string_view unprocessableContent = "422 Unprocessable Content";
inline constexpr std::string_view internalServerError = "500 Internal Server Error";

}  // namespace quillmere::server::status
