// Feeds arbitrary bytes through the head reader and the router, split into
// reads the way a connection delivers them. No sockets, no files.
#include "server/RequestHead.hpp"
#include "server/Route.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace quillmere::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte chooses the read size, so heads split across reads (and a
  // blank line split between two reads) are covered.
  const std::size_t step = size ? 1 + static_cast<std::uint8_t>(input[0]) * 37 % RequestHeadBuffer::readSize : 1;
  RequestHeadBuffer buffer;
  auto state = RequestHeadBuffer::State::needMore;
  for (std::size_t at = size ? 1 : 0; at < size && state == RequestHeadBuffer::State::needMore; at += step)
    state = buffer.append(input.substr(at, step));
  const std::string text = state == RequestHeadBuffer::State::complete ? buffer.headText() : std::string(input);

  const RequestHead head = RequestHead::parse(text);
  const RouteTable table{
      "127.0.0.1:41973",
      "http://127.0.0.1:41973/",
      "/library-0f8fad5b-d9cb-469f-a165-70867728950e",
      "/folders-7c9e6679-7425-40de-944b-e07fc1f90ae7",
      [](std::string_view path) -> std::optional<std::filesystem::path> {
        if (path.find("/track/") != std::string_view::npos || path.find("/art/") != std::string_view::npos)
          return std::filesystem::path("/music/a.mp3");
        if (path.find("/file/") != std::string_view::npos) return std::filesystem::path("/music/notes.txt");
        return std::nullopt;
      },
      [](std::string_view name) { return name == "index.html" || name == "app.js"; },
  };
  const Route route = routeRequest(head, table);
  if (const auto* signIn = std::get_if<SignInRoute>(&route); signIn && !isWellFormedUrl(signIn->callbackUrl))
    std::abort();
  if (const auto* spectrum = std::get_if<SpectrumRoute>(&route); spectrum && !(spectrum->seconds >= 0))
    std::abort();
  return 0;
}
