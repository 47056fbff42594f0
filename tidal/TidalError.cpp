#include "tidal/TidalError.hpp"

namespace quillmere::tidal {

namespace {

const char* describe(TidalErrorCode code) {
  switch (code) {
    case TidalErrorCode::badURL:
      return "The TIDAL request is not valid.";
    case TidalErrorCode::userAuthenticationRequired:
      return "TIDAL needs a sign-in or a connected app.";
    case TidalErrorCode::resourceUnavailable:
      return "TIDAL gave nothing usable.";
    case TidalErrorCode::cancelled:
      return "The TIDAL request was overtaken.";
    case TidalErrorCode::unsupportedURL:
      return "The TIDAL action is not known.";
    case TidalErrorCode::cannotLoadFromNetwork:
      return "The TIDAL preview page did not become ready.";
    case TidalErrorCode::badServerResponse:
      return "The TIDAL token service answered unexpectedly.";
    case TidalErrorCode::cannotOpenFile:
      return "The browser did not open.";
    case TidalErrorCode::cannotDecodeContentData:
      return "The TIDAL answer lacks its fields.";
    case TidalErrorCode::unknown:
      return "No secure random bytes.";
  }
  return "TIDAL failed.";
}

}  // namespace

TidalError::TidalError(TidalErrorCode code) : std::runtime_error(describe(code)), code_(code) {}

LibraryError::LibraryError(LibraryErrorKind kind, int status)
    : std::runtime_error(kind == LibraryErrorKind::accessDenied ? "TIDAL denied the request."
                                                                : "TIDAL could not answer the request."),
      kind_(kind),
      status_(status) {}

bool hasCode(const std::exception_ptr& error, TidalErrorCode code) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const TidalError& failure) {
    return failure.code() == code;
  } catch (...) {
    return false;
  }
}

}  // namespace quillmere::tidal
