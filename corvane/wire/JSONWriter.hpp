#pragma once

#include "corvane/wire/JSONValue.hpp"

#include <string>

namespace corvane {

// The one way outbound payloads become text: keys sorted at every depth, no blanks,
// "/" left unescaped, whole numbers without a fraction. Receivers compare nothing
// textually, but a canonical form keeps frames reproducible and testable.
class JSONWriter {
 public:
  // Throws JSONEncodingError for a non-finite number or text that is not UTF-8.
  static std::string write(const JSONValue& value);
  static void write(const JSONValue& value, std::string& out);
};

}  // namespace corvane
