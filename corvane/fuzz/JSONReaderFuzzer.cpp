// Reads arbitrary text as JSON and, when it reads, as the records receivers send.
// What reads must write and read back to the same tree; nothing may crash,
// however deep or odd the input.
#include "corvane/model/MediaStatus.hpp"
#include "corvane/model/ReceiverStatus.hpp"
#include "corvane/wire/JSONReader.hpp"
#include "corvane/wire/JSONWriter.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace corvane;

namespace {
template <typename Record>
void tryRecord(const JSONValue& tree) {
  try {
    const Record record = decodeJSON<Record>(tree);
    // A record read from finite numbers always writes, and reads back equal.
    const JSONValue written = encodeJSON(record);
    if (decodeJSON<Record>(written) != record) std::abort();
  } catch (const JSONDecodingError&) {
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  JSONValue tree;
  try {
    tree = JSONReader::read(text);
  } catch (const JSONDecodingError&) {
    return 0;
  }
  if (JSONReader::read(JSONWriter::write(tree)) != tree) std::abort();
  tryRecord<MediaStatus>(tree);
  tryRecord<ReceiverStatus>(tree);
  if (const auto* status = tree["status"]) {
    tryRecord<ReceiverStatus>(*status);
    if (const auto* list = status->arrayValue())
      for (const auto& entry : *list) tryRecord<MediaStatus>(entry);
  }
  return 0;
}
