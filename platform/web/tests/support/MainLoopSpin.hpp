#pragma once

#include <chrono>
#include <functional>

namespace quillmere::testing {

// Iterates GLib's default main context until `done` holds or `limit` passes;
// answers whether `done` held.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));
// Iterates the default main context for `duration`.
void spinFor(std::chrono::milliseconds duration);

}  // namespace quillmere::testing
