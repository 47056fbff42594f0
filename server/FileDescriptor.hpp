#pragma once

#include "platform/runtime/FileDescriptor.hpp"

namespace quillmere::server {

using platform::FileDescriptor;

}  // namespace quillmere::server
