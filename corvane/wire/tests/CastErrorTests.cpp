/*
 * Pins the exact sentence each listed CastError produces and the rules by which two errors count
 * as equal. One table drives the wording test, which reads every row through both
 * errorDescription() and what(). The equality test then compares pairs that differ in kind, in
 * text or in code alone.
 */
#include "corvane/wire/CastError.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(CastError, DescriptionsAreTheFixedSentences) {
  // A factory called without a text gives a sentence closed by a full stop; once a text is passed,
  // a colon and that text take its place. The 104 row shows that the code never reaches the
  // sentence.
  const std::pair<CastError, const char*> cases[] = {
      {CastError::connectionFailed(""), "Connection failed: "},
      {CastError::connectionFailed("Connection timed out"), "Connection failed: Connection timed out"},
      {CastError::malformedMessage("Truncated varint"), "Malformed message: Truncated varint"},
      {CastError::launchFailed(), "Failed to launch app."},
      {CastError::launchFailed(""), "Failed to launch app: "},
      {CastError::launchFailed("busy"), "Failed to launch app: busy"},
      {CastError::invalidRequest(), "Invalid request."},
      {CastError::invalidRequest("x"), "Invalid request: x"},
      {CastError::loadFailed(), "Media failed to load."},
      {CastError::loadFailed("x", 104), "Media failed to load: x"},
      {CastError::unexpectedResponse("Missing availability"), "Unexpected response: Missing availability"},
      {CastError::notConnected(), "Not connected to the Cast device."},
      {CastError::heartbeatTimeout(), "The Cast device stopped responding."},
      {CastError::timeout(), "The Cast device did not respond in time."},
      {CastError::loadCancelled(), "The media load was cancelled."},
      {CastError::invalidPlayerState(), "The command is not valid in the current player state."},
      {CastError::noMediaSession(), "There is no active media session."},
      {CastError::sessionClosed(), "The Cast session was closed."},
      {CastError::applicationNotRunning(), "The application is not running on the Cast device."},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.errorDescription(), text);
    // Compares characters; EXPECT_EQ on what() would compare pointers.
    EXPECT_STREQ(error.what(), text);
  }
}

TEST(CastError, EqualityTakesCaseAndEveryValue) {
  // Both print the same sentence, so equality cannot be decided on the description.
  EXPECT_NE(CastError::loadFailed("x", 104), CastError::loadFailed("x"));
  EXPECT_EQ(CastError::loadFailed("x", 104), CastError::loadFailed("x", 104));
  EXPECT_EQ(CastError::invalidRequest(), CastError::invalidRequest());
  EXPECT_NE(CastError::invalidRequest(), CastError::launchFailed());
  // A text left out is a state of its own, distinct from one that was passed.
  EXPECT_NE(CastError::invalidRequest(), CastError::invalidRequest(""));
  // Same text, different kind: still unequal.
  EXPECT_NE(CastError::malformedMessage("a"), CastError::connectionFailed("a"));
  EXPECT_NE(CastError::timeout(), CastError::heartbeatTimeout());
}

}  // namespace
}  // namespace corvane
