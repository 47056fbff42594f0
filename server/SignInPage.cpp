/*
 * Supplies the plain-text answer to a sign-in redirect, with a status that follows whether the
 * callback was accepted.
 */
#include "server/SignInPage.hpp"

#include "server/HttpStatus.hpp"

namespace quillmere::server {

const std::array<std::string, 2>& SignInPage::extraHeaders() {
  // Built on the first call and kept until the program ends, so the returned reference can be held
  // while a head is built.
  static const std::array<std::string, 2> lines{"Referrer-Policy: no-referrer",
                                                "Content-Security-Policy: default-src 'none'"};
  return lines;
}

SignInPage SignInPage::make(bool tidal, bool accepted) {
  const std::string service = tidal ? "TIDAL" : "Spotify";
  if (accepted)
    return {status::ok, "Quillmere received your " + service + " sign-in. Return to the app to check the result."};
  return {status::badRequest, "This " + service + " sign-in request is no longer active. Start again from Quillmere."};
}

}  // namespace quillmere::server
