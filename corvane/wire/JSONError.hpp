#pragma once

#include <stdexcept>
#include <string>

namespace corvane {

// Errors of the JSON layer. They are not CastErrors: callers pass them on
// unchanged where a request cannot be written or a reply record cannot be read.
class JSONError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value that cannot be written as JSON (a non-finite number, text that is not UTF-8).
class JSONEncodingError : public JSONError {
 public:
  using JSONError::JSONError;
};

// Text that is not JSON, or a tree that does not fit the record asked for.
class JSONDecodingError : public JSONError {
 public:
  using JSONError::JSONError;
};

}  // namespace corvane
