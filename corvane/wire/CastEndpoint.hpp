#pragma once

namespace corvane::CastEndpoint {

// The receiver device itself, as opposed to an application running on it.
inline constexpr const char* platformReceiver = "receiver-0";
// Every sender and application; nothing in the library addresses it.
inline constexpr const char* broadcast = "*";

}  // namespace corvane::CastEndpoint
