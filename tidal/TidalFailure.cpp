#include "tidal/TidalFailure.hpp"

#include "tidal/TidalError.hpp"

namespace quillmere::tidal {

namespace {

enum class Cause { previewSentence, authentication, accessDenied, other };

struct Classified {
  Cause cause = Cause::other;
  std::string sentence;
};

Classified classify(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const PreviewError& failure) {
    return {Cause::previewSentence, failure.message()};
  } catch (const TidalError& failure) {
    if (failure.code() == TidalErrorCode::userAuthenticationRequired) return {Cause::authentication, {}};
  } catch (const LibraryError& failure) {
    if (failure.kind() == LibraryErrorKind::accessDenied) return {Cause::accessDenied, {}};
  } catch (...) {
  }
  return {};
}

bool isAccountEdit(std::string_view action) {
  return action == "favorite" || action == "createPlaylist" || action == "addTrack";
}

}  // namespace

std::string failureText(std::string_view action, const std::exception_ptr& error) {
  const Classified why = classify(error);
  if (action == "accountConnect") return "TIDAL sign-in couldn\u2019t open. Try again from Settings.";
  if (action == "library" || isAccountEdit(action)) {
    if (why.cause == Cause::authentication) return "Your TIDAL session expired. Sign in again in Settings.";
    if (why.cause == Cause::accessDenied) return "TIDAL denied this action. Update permissions in TIDAL settings.";
    if (action == "library") return "Couldn\u2019t load this TIDAL view. Try again.";
    return "Couldn\u2019t save the TIDAL change. Try again.";
  }
  if (action == "connect") return "TIDAL couldn\u2019t connect. Check the client ID and secret.";
  if (action == "track") return "Couldn\u2019t load this TIDAL track. Check the link and your connection.";
  if (action == "start") {
    if (why.cause == Cause::previewSentence) return why.sentence;
    if (why.cause == Cause::authentication) return "Allow TIDAL playback to try this preview.";
    return std::string(unplayablePreviewText);
  }
  if (why.cause == Cause::previewSentence) return why.sentence;
  return "TIDAL preview playback is unavailable.";
}

std::string previewFailureSentence(std::string_view kind) {
  if (kind == "blocked") return "This computer blocked playback in Quillmere.";
  if (kind == "format") return "This computer couldn\u2019t play this TIDAL preview format.";
  if (kind == "interrupted") return "This computer interrupted the TIDAL preview before it started.";
  if (kind == "silent") return "TIDAL loaded the preview, but this computer\u2019s audio stayed at zero.";
  return std::string(unplayablePreviewText);
}

}  // namespace quillmere::tidal
