#pragma once

// Threads: plain values.

#include <exception>
#include <stdexcept>
#include <string>

namespace quillmere::tidal {

// Why a TIDAL operation failed, as the bridge's failure table tells causes
// apart. The sentence the page sees is chosen by the bridge from the action
// and this code (TidalFailure.hpp); the error's own text is never shown.
enum class TidalErrorCode {
  badURL,                      // a field is missing, of the wrong type or fails its check
  userAuthenticationRequired,  // no usable token, refused credentials, no playback permission
  resourceUnavailable,         // nothing usable came back (no player, a bad track answer)
  cancelled,                   // overtaken by a newer connect, sign-in, stop or sign-out
  unsupportedURL,              // an action nobody handles
  cannotLoadFromNetwork,       // the preview page never became ready
  badServerResponse,           // the token service answered something other than 200, 400, 401
  cannotOpenFile,              // the browser did not open for the sign-in
  cannotDecodeContentData,     // an answer without the fields it must have
  unknown,                     // no secure random bytes
};

class TidalError : public std::runtime_error {
 public:
  explicit TidalError(TidalErrorCode code);
  TidalErrorCode code() const { return code_; }

 private:
  TidalErrorCode code_;
};

// The OpenAPI's answers for library views, favourites and playlist edits.
enum class LibraryErrorKind {
  accessDenied,      // 401 or 403
  temporaryFailure,  // any other failure of the answer
};

class LibraryError : public std::runtime_error {
 public:
  // `status`: the HTTP status of the answer, 0 where there was none.
  explicit LibraryError(LibraryErrorKind kind, int status = 0);
  LibraryErrorKind kind() const { return kind_; }
  int status() const { return status_; }

 private:
  LibraryErrorKind kind_;
  int status_;
};

// A failed preview, with the sentence the page shows for it.
class PreviewError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  std::string message() const { return what(); }
};

// Whether `error` is a TidalError with that code.
bool hasCode(const std::exception_ptr& error, TidalErrorCode code);

}  // namespace quillmere::tidal
