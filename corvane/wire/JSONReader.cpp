/*
 * Parses JSON text by letting the nlohmann parser send events to a builder that assembles a
 * JSONValue tree. Containers still being filled wait on a stack; a finished one moves into its
 * parent, and the last one becomes the root. A handler that returns false stops the parse, and the
 * text it recorded becomes the JSONDecodingError.
 */
#include "corvane/wire/JSONReader.hpp"

#include "corvane/wire/JSONError.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace corvane {

namespace {

using json = nlohmann::json;

// Builds the tree from parser events with an explicit stack: the parser itself
// does not recurse, and neither does this.
class TreeBuilder {
 public:
  explicit TreeBuilder(std::size_t depthLimit) : depthLimit_(depthLimit) {}

  bool null() { return put(JSONValue()); }
  bool boolean(bool value) { return put(JSONValue(value)); }
  // Integers beyond 2^53 may lose their last digits here: 9007199254740993 is stored as
  // 9007199254740992.
  bool number_integer(json::number_integer_t value) { return put(JSONValue(static_cast<double>(value))); }
  bool number_unsigned(json::number_unsigned_t value) { return put(JSONValue(static_cast<double>(value))); }
  bool number_float(json::number_float_t value, const json::string_t&) {
    // JSONWriter refuses non-finite numbers, so none is let into a tree.
    if (!std::isfinite(value)) return fail("Number is too large for a 64-bit float");
    return put(JSONValue(value));
  }
  bool string(json::string_t& value) { return put(JSONValue(std::move(value))); }
  bool binary(json::binary_t&) { return fail("Unsupported JSON value"); }
  bool start_object(std::size_t) { return open(JSONValue::Object{}); }
  // The key waits in the slot of the innermost object until put() stores the value that follows
  // it.
  bool key(json::string_t& key) {
    keys_.back() = std::move(key);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(JSONValue::Array{}); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    return fail(error.what());
  }

  JSONValue take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  // With a limit of 128, the 129th container open at once fails. Arrays get a key slot too, though
  // unused, so that keys_.back() always belongs to open_.back().
  bool open(JSONValue container) {
    if (open_.size() >= depthLimit_) return fail("JSON nesting is deeper than " + std::to_string(depthLimit_));
    open_.push_back(std::move(container));
    keys_.emplace_back();
    return true;
  }

  // Both stacks are popped before put(), so the finished container lands in its parent, or in
  // root_ when it was the outermost.
  bool close() {
    JSONValue done = std::move(open_.back());
    open_.pop_back();
    keys_.pop_back();
    return put(std::move(done));
  }

  bool put(JSONValue value) {
    if (open_.empty()) {
      root_ = std::move(value);
    } else if (auto* array = open_.back().arrayValue()) {
      array->push_back(std::move(value));
    } else {
      // A key given twice keeps its last value.
      open_.back().objectValue()->insert_or_assign(std::move(keys_.back()), std::move(value));
    }
    return true;
  }

  bool fail(std::string text) {
    // Keeps the first failure if more than one is reported.
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  std::size_t depthLimit_;
  std::vector<JSONValue> open_;
  std::vector<std::string> keys_;
  JSONValue root_;
  std::string error_;
};

}  // namespace

JSONValue JSONReader::read(std::string_view text, std::size_t depthLimit) {
  TreeBuilder builder(depthLimit);
  // The final true makes the parse strict: anything but whitespace after the value is an error.
  const bool complete = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
  if (!complete) throw JSONDecodingError(builder.error().empty() ? "Invalid JSON text" : builder.error());
  return builder.take();
}

}  // namespace corvane
