// The release the host commands belong to, for --version.
#pragma once

#ifndef QUARNEL_VERSION
#define QUARNEL_VERSION "unknown"
#endif

namespace tools {

inline constexpr const char* kVersion = QUARNEL_VERSION;

}  // namespace tools
