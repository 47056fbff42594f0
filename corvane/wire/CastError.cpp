/*
 * Builds the library's error values and the text shown for each. The named factories pass a kind
 * and its details to the private constructor, which composes the description once, so later reads
 * only return a stored string. asCastError() brings exceptions of other types into the same form.
 */
#include "corvane/wire/CastError.hpp"

#include <utility>

namespace corvane {

namespace {

// For "Invalid request", no reason gives "Invalid request.", while the reason "busy" gives
// "Invalid request: busy".
std::string withReason(const char* lead, const std::optional<std::string>& reason) {
  // A present reason, even an empty one, follows a colon; only its absence ends the sentence.
  return reason ? std::string(lead) + ": " + *reason : std::string(lead) + ".";
}

std::string describe(CastError::Kind kind, const std::string& text,
                     const std::optional<std::string>& reason) {
  using Kind = CastError::Kind;
  // The switch has no default, so a compiler can warn when a new kind lacks its text. The empty
  // result below is reached only by a value outside the enumeration.
  switch (kind) {
    case Kind::connectionFailed: return "Connection failed: " + text;
    case Kind::malformedMessage: return "Malformed message: " + text;
    case Kind::launchFailed: return withReason("Failed to launch app", reason);
    case Kind::invalidRequest: return withReason("Invalid request", reason);
    case Kind::loadFailed: return withReason("Media failed to load", reason);
    case Kind::unexpectedResponse: return "Unexpected response: " + text;
    case Kind::notConnected: return "Not connected to the Cast device.";
    case Kind::heartbeatTimeout: return "The Cast device stopped responding.";
    case Kind::timeout: return "The Cast device did not respond in time.";
    case Kind::loadCancelled: return "The media load was cancelled.";
    case Kind::invalidPlayerState: return "The command is not valid in the current player state.";
    case Kind::noMediaSession: return "There is no active media session.";
    case Kind::sessionClosed: return "The Cast session was closed.";
    case Kind::applicationNotRunning: return "The application is not running on the Cast device.";
  }
  return {};
}

}  // namespace

// The description is built from the members, not from the parameters, which have been moved from
// by then. This relies on description_ being declared last, because members are initialized in the
// order of their declaration.
CastError::CastError(Kind kind, std::string text, std::optional<std::string> reason,
                     std::optional<std::int64_t> code)
    : kind_(kind),
      text_(std::move(text)),
      reason_(std::move(reason)),
      detailedErrorCode_(code),
      description_(describe(kind_, text_, reason_)) {}

CastError CastError::connectionFailed(std::string text) {
  return {Kind::connectionFailed, std::move(text), std::nullopt, std::nullopt};
}
CastError CastError::malformedMessage(std::string text) {
  return {Kind::malformedMessage, std::move(text), std::nullopt, std::nullopt};
}
CastError CastError::launchFailed(std::optional<std::string> reason) {
  return {Kind::launchFailed, {}, std::move(reason), std::nullopt};
}
CastError CastError::invalidRequest(std::optional<std::string> reason) {
  return {Kind::invalidRequest, {}, std::move(reason), std::nullopt};
}
// The detailed code is stored and compared, but the description leaves it out.
CastError CastError::loadFailed(std::optional<std::string> reason,
                                std::optional<std::int64_t> detailedErrorCode) {
  return {Kind::loadFailed, {}, std::move(reason), detailedErrorCode};
}
CastError CastError::unexpectedResponse(std::string text) {
  return {Kind::unexpectedResponse, std::move(text), std::nullopt, std::nullopt};
}
CastError CastError::notConnected() { return {Kind::notConnected, {}, std::nullopt, std::nullopt}; }
CastError CastError::heartbeatTimeout() { return {Kind::heartbeatTimeout, {}, std::nullopt, std::nullopt}; }
CastError CastError::timeout() { return {Kind::timeout, {}, std::nullopt, std::nullopt}; }
CastError CastError::loadCancelled() { return {Kind::loadCancelled, {}, std::nullopt, std::nullopt}; }
CastError CastError::invalidPlayerState() {
  return {Kind::invalidPlayerState, {}, std::nullopt, std::nullopt};
}
CastError CastError::noMediaSession() { return {Kind::noMediaSession, {}, std::nullopt, std::nullopt}; }
CastError CastError::sessionClosed() { return {Kind::sessionClosed, {}, std::nullopt, std::nullopt}; }
CastError CastError::applicationNotRunning() {
  return {Kind::applicationNotRunning, {}, std::nullopt, std::nullopt};
}

// The pointer must not be null, as std::rethrow_exception requires. The CastError handler has to
// come first, since the class derives from std::exception: otherwise a timeout would turn into a
// connectionFailed error that merely quotes its text.
CastError asCastError(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const CastError& error) {
    return error;
  } catch (const std::exception& error) {
    // Only the text survives here; the original type and any error code are dropped.
    return CastError::connectionFailed(error.what());
  } catch (...) {
    // Something not derived from std::exception offers no text, so a fixed one is used.
    return CastError::connectionFailed("Unknown error");
  }
}

}  // namespace corvane
