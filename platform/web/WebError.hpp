#pragma once

#include <stdexcept>
#include <string>

namespace quillmere::platform {

// A JavaScript call that could not complete: the script threw, the view went
// away, or its web process ended.
class WebError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quillmere::platform
