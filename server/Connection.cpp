/*
 * Gives connections a one-shot answer that closes after its write, and a default file send that
 * refuses, so the caller copies instead.
 */
#include "server/Connection.hpp"

#include <asio/error.hpp>

namespace quillmere::server {

void Connection::sendFinal(std::string head, std::string_view body, std::shared_ptr<const void> bodyOwner) {
  // Buffers only point at bytes, so the completion handler holds the owners of head and body.
  auto headBytes = std::make_shared<const std::string>(std::move(head));
  std::vector<asio::const_buffer> buffers{asio::buffer(*headBytes)};
  if (!body.empty()) buffers.push_back(asio::buffer(body.data(), body.size()));
  write(std::move(buffers), [self = shared_from_this(), headBytes, bodyOwner = std::move(bodyOwner)](std::error_code) {
    self->close();
  });
}

void Connection::writeFromFile(int, std::uint64_t, std::size_t, FileWriteDone done) {
  done(asio::error::operation_not_supported, 0);
}

}  // namespace quillmere::server
