/*
 * Gathers the bytes of one request head and splits the finished text into request-line pieces and
 * header lines. append is fed read after read until it answers complete or tooLarge; once
 * complete, end_ marks where the head stops and headText cuts there. parse takes that text, and
 * header then looks up single values in the lines parse stored.
 */
#include "server/RequestHead.hpp"

#include "server/HeaderText.hpp"

namespace quillmere::server {
namespace {
constexpr std::string_view headEnd = "\r\n\r\n";
}

RequestHeadBuffer::State RequestHeadBuffer::append(std::string_view bytes) {
  if (end_) return State::complete;
  // A match may straddle the previous read, so the search starts just before it.
  const std::size_t from = bytes_.size() >= headEnd.size() - 1 ? bytes_.size() - (headEnd.size() - 1) : 0;
  bytes_.append(bytes);
  if (bytes_.size() > maxBytes) return State::tooLarge;
  const std::size_t found = bytes_.find(headEnd, from);
  if (found == std::string::npos) return State::needMore;
  end_ = found;
  return State::complete;
}

std::string RequestHeadBuffer::headText() const {
  return decodeUtf8Lossy(std::string_view(bytes_).substr(0, end_.value_or(0)));
}

RequestHead RequestHead::parse(std::string_view text) {
  RequestHead head;
  bool first = true;
  while (true) {
    const std::size_t lineEnd = text.find("\r\n");
    const std::string_view line = text.substr(0, lineEnd);
    if (first) {
      std::size_t i = 0;
      while (i < line.size()) {
        const std::size_t space = line.find(' ', i);
        const std::size_t pieceEnd = space == std::string_view::npos ? line.size() : space;
        if (pieceEnd > i) head.requestLine.emplace_back(line.substr(i, pieceEnd - i));
        // After the last piece this is line.size() + 1, which ends the loop; two spaces in a row
        // give an empty piece, skipped above.
        i = pieceEnd + 1;
      }
      first = false;
    } else {
      head.headerLines.emplace_back(line);
    }
    if (lineEnd == std::string_view::npos) break;
    text.remove_prefix(lineEnd + 2);
  }
  return head;
}

std::optional<std::string> RequestHead::header(std::string_view lowerName) const {
  for (const auto& line : headerLines) {
    // The length test comes first to keep the index in range. For "host", the line "Host: a" has
    // its colon at index 4 and matches; "Host : a" does not.
    if (line.size() > lowerName.size() && line[lowerName.size()] == ':' &&
        startsWithIgnoringCase(line, lowerName))
      return std::string(trimSpaceSeparators(std::string_view(line).substr(lowerName.size() + 1)));
  }
  return std::nullopt;
}

}  // namespace quillmere::server
