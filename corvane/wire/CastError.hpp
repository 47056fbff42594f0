#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace corvane {

// Every failure the library detects itself. A plain value: no nested error, no
// stack, no numeric code of its own; `errorDescription()` is the text users see.
class CastError : public std::exception {
 public:
  enum class Kind {
    connectionFailed,
    malformedMessage,
    launchFailed,
    invalidRequest,
    loadFailed,
    unexpectedResponse,
    notConnected,
    heartbeatTimeout,
    timeout,
    loadCancelled,
    invalidPlayerState,
    noMediaSession,
    sessionClosed,
    applicationNotRunning,
  };

  static CastError connectionFailed(std::string text);
  static CastError malformedMessage(std::string text);
  static CastError launchFailed(std::optional<std::string> reason = std::nullopt);
  static CastError invalidRequest(std::optional<std::string> reason = std::nullopt);
  static CastError loadFailed(std::optional<std::string> reason = std::nullopt,
                              std::optional<std::int64_t> detailedErrorCode = std::nullopt);
  static CastError unexpectedResponse(std::string text);
  static CastError notConnected();
  static CastError heartbeatTimeout();
  static CastError timeout();
  static CastError loadCancelled();
  static CastError invalidPlayerState();
  static CastError noMediaSession();
  static CastError sessionClosed();
  static CastError applicationNotRunning();

  Kind kind() const { return kind_; }
  // The text of connectionFailed, malformedMessage and unexpectedResponse.
  const std::string& text() const { return text_; }
  // The reason of launchFailed, invalidRequest and loadFailed.
  const std::optional<std::string>& reason() const { return reason_; }
  const std::optional<std::int64_t>& detailedErrorCode() const { return detailedErrorCode_; }

  const std::string& errorDescription() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  // Same case and equal values; the detailed code takes part although it is never shown.
  friend bool operator==(const CastError& a, const CastError& b) {
    return a.kind_ == b.kind_ && a.text_ == b.text_ && a.reason_ == b.reason_ &&
           a.detailedErrorCode_ == b.detailedErrorCode_;
  }

 private:
  CastError(Kind kind, std::string text, std::optional<std::string> reason,
            std::optional<std::int64_t> code);

  Kind kind_;
  std::string text_;
  std::optional<std::string> reason_;
  std::optional<std::int64_t> detailedErrorCode_;
  std::string description_;
};

// A failure of the platform below (a socket, TLS, a stream) as the library's own
// error; a CastError passes through unchanged.
CastError asCastError(std::exception_ptr failure);

}  // namespace corvane
