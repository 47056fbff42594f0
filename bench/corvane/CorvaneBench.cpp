// Messages per second through the layers every receiver message passes: framing
// and CastMessage coding, JSON writing and reading, and the MediaStatus record.
// Run: build/bench/corvane_bench (the "msgs/s" column is the figure to watch).
#include "corvane/model/MediaStatus.hpp"
#include "corvane/model/tests/Fixtures.hpp"
#include "corvane/wire/CastNamespace.hpp"
#include "corvane/wire/FrameCodec.hpp"
#include "corvane/wire/FrameDecoder.hpp"
#include "corvane/wire/JSONReader.hpp"
#include "corvane/wire/JSONWriter.hpp"

#include <benchmark/benchmark.h>

using namespace corvane;

namespace {

// Times each layer separately on one media status message, so the per-message costs can be
// compared. The fixture is parsed once into a static tree, that tree is written once into a static
// text, and the text becomes the payload of the message that the frame cases use. Inputs are
// prepared before the timed loop, and each case ends by handing its message count and size to
// countMessages.
const JSONValue& statusTree() {
  static const JSONValue tree = JSONReader::read(fixtures::mediaStatusMessage);
  return tree;
}

const std::string& statusText() {
  static const std::string text = JSONWriter::write(statusTree());
  return text;
}

CastMessage statusMessage() {
  CastMessage message;
  message.sourceID = "9f1c55b2-2b64-4c8d-a7a0-222222222222";
  message.destinationID = "sender-0";
  message.namespace_ = CastNamespace::media.rawValue();
  message.payload = CastMessage::Payload::string(statusText());
  return message;
}

// Call this after the timed loop, when the iteration count is final. bytesPerMessage is the size
// of one message, not of the batch: 1,000 iterations of 64 frames count as 64,000 messages and
// 64,000 times that size.
void countMessages(benchmark::State& state, std::int64_t perIteration, std::size_t bytesPerMessage) {
  state.SetItemsProcessed(state.iterations() * perIteration);
  state.SetBytesProcessed(state.iterations() * perIteration * static_cast<std::int64_t>(bytesPerMessage));
  state.counters["msgs/s"] = benchmark::Counter(double(state.iterations() * perIteration), benchmark::Counter::kIsRate);
}

void frameEncode(benchmark::State& state) {
  const CastMessage message = statusMessage();
  for (auto _ : state) benchmark::DoNotOptimize(FrameCodec::frame(message));
  // Frames the message once more outside the timed loop, only to learn its encoded size.
  countMessages(state, 1, FrameCodec::frame(message).size());
}

// 64 frames arriving in TLS-record-sized chunks, as the transport hands them over.
void frameDecode(benchmark::State& state) {
  constexpr int frames = 64;
  const Bytes one = FrameCodec::frame(statusMessage());
  Bytes stream;
  for (int i = 0; i < frames; ++i) stream.insert(stream.end(), one.begin(), one.end());
  // A frame that crosses a chunk boundary reaches the decoder in two or more appends, so the cost
  // of holding partial frames is measured too.
  constexpr std::size_t chunk = 16384;
  for (auto _ : state) {
    // A new decoder each round keeps bytes of one round out of the next; its construction is part
    // of the measured time.
    FrameDecoder decoder;
    std::size_t decoded = 0;
    for (std::size_t offset = 0; offset < stream.size(); offset += chunk)
      decoded += decoder.append(ByteView(stream.data() + offset, std::min(chunk, stream.size() - offset))).size();
    benchmark::DoNotOptimize(decoded);
  }
  countMessages(state, frames, one.size());
}

void jsonWrite(benchmark::State& state) {
  const JSONValue& tree = statusTree();
  for (auto _ : state) benchmark::DoNotOptimize(JSONWriter::write(tree));
  countMessages(state, 1, statusText().size());
}

void jsonRead(benchmark::State& state) {
  const std::string& text = statusText();
  for (auto _ : state) benchmark::DoNotOptimize(JSONReader::read(text));
  countMessages(state, 1, text.size());
}

// Reading the text and the record from it, as the media controller does per status.
void mediaStatusDecode(benchmark::State& state) {
  const std::string& text = statusText();
  for (auto _ : state) {
    const JSONValue tree = JSONReader::read(text);
    // Relies on the fixture having a "status" array with at least one entry, since the result is
    // dereferenced unchecked.
    benchmark::DoNotOptimize(decodeJSON<MediaStatus>(tree["status"]->arrayValue()->front()));
  }
  countMessages(state, 1, text.size());
}

}  // namespace

BENCHMARK(frameEncode);
BENCHMARK(frameDecode);
BENCHMARK(jsonWrite);
BENCHMARK(jsonRead);
BENCHMARK(mediaStatusDecode);
BENCHMARK_MAIN();
