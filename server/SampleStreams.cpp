#include "server/SampleStreams.hpp"

#include "server/HttpStatus.hpp"
#include "server/ResponseHead.hpp"

namespace quillmere::server {

// PLACEHOLDER: decoding is not built yet. Until it is, both answers are a plain
// server error, so the page falls back to playing the file itself.

void sendGaplessPCM(std::shared_ptr<Connection> connection, const std::filesystem::path&, const StreamContext&) {
  connection->sendFinal(emptyResponseHead(status::internalServerError));
}

void sendSpectrum(std::shared_ptr<Connection> connection, const std::filesystem::path&, double,
                  const StreamContext&) {
  connection->sendFinal(emptyResponseHead(status::internalServerError));
}

}  // namespace quillmere::server
