/*
 * Writes a JSON tree as compact text with object keys in sorted order, so equal sets of members
 * come out in the same order. One recursive method walks the tree and appends to a single string,
 * handing numbers and strings to helpers that throw JSONEncodingError for what JSON cannot hold.
 */
#include "corvane/wire/JSONWriter.hpp"

#include "corvane/wire/JSONError.hpp"
#include "platform/text/Utf8.hpp"

#include <fmt/format.h>

#include <cmath>

namespace corvane {

namespace {

void writeNumber(double number, std::string& out) {
  if (!std::isfinite(number)) throw JSONEncodingError("Cannot write a non-finite number as JSON");
  // Whole numbers are written as integers, so 5.0 gives 5 and -0.0 gives 0. The bound keeps the
  // cast inside the 64-bit range; larger values such as 1e300 take the float branch.
  if (std::trunc(number) == number && std::fabs(number) < 9223372036854775808.0) {
    fmt::format_to(std::back_inserter(out), "{}", static_cast<std::int64_t>(number));
  } else {
    // Shortest text that reads back as the same float.
    fmt::format_to(std::back_inserter(out), "{}", number);
  }
}

void writeString(const std::string& text, std::string& out) {
  // Checked once for the whole text, so the loop below can copy multi-byte characters byte by
  // byte.
  if (!quillmere::platform::isValidUtf8(text)) throw JSONEncodingError("Cannot write text that is not UTF-8 as JSON");
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Where char is signed, UTF-8 bytes from 0x80 up are negative; without the cast they would
        // pass for control characters and be escaped.
        if (static_cast<unsigned char>(c) < 0x20) {
          fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

// Calls itself once per nesting level. If it throws, out keeps the part already written.
void JSONWriter::write(const JSONValue& value, std::string& out) {
  // Each dereference below relies on kind() having matched the case, as the accessors give nothing
  // for another one.
  switch (value.kind()) {
    case JSONValue::Kind::null: out += "null"; return;
    case JSONValue::Kind::boolean: out += *value.boolValue() ? "true" : "false"; return;
    case JSONValue::Kind::number: writeNumber(*value.doubleValue(), out); return;
    case JSONValue::Kind::string: writeString(*value.stringPointer(), out); return;
    case JSONValue::Kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : *value.arrayValue()) {
        if (!first) out.push_back(',');
        first = false;
        write(element, out);
      }
      out.push_back(']');
      return;
    }
    case JSONValue::Kind::object: {
      // The map is ordered by the keys' bytes, which is the sorted order.
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : *value.objectValue()) {
        if (!first) out.push_back(',');
        first = false;
        // Keys get the same escaping and UTF-8 check as string values, so a bad key also fails the
        // write.
        writeString(key, out);
        out.push_back(':');
        write(member, out);
      }
      out.push_back('}');
      return;
    }
  }
}

// Here a failure leaves no partial text behind, since the string is local.
std::string JSONWriter::write(const JSONValue& value) {
  std::string out;
  write(value, out);
  return out;
}

}  // namespace corvane
