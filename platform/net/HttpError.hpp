#pragma once

// Threads: a plain value.

#include <stdexcept>
#include <string>

namespace quillmere::platform {

// Why a request failed, with a plain sentence for the user as what().
class HttpError : public std::runtime_error {
 public:
  enum class Kind {
    timeout,         // no data for the request timeout, or past the total timeout
    connection,      // no connection, a refused or broken one, TLS or protocol failure
    tooLarge,        // the response passed the request's size limit
    cancelled,       // the caller cancelled the request or stopped reading the stream
    invalidRequest,  // not http(s), a redirect elsewhere, or a method or header that cannot be sent
  };

  HttpError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace quillmere::platform
