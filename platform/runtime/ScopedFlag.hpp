#pragma once

// Threads: the flag's owner's.

namespace quillmere::platform {

// Raises a flag for as long as it lives and lowers it on every way out of its
// scope (an exception or a coroutine's end too): "an operation is running".
class ScopedFlag {
 public:
  explicit ScopedFlag(bool& flag) : flag_(flag) { flag_ = true; }
  ~ScopedFlag() { flag_ = false; }
  ScopedFlag(const ScopedFlag&) = delete;
  ScopedFlag& operator=(const ScopedFlag&) = delete;

 private:
  bool& flag_;
};

}  // namespace quillmere::platform
