// The host's monotonic clock in seconds: for what is paced to the wall clock
// or measured against it, never for device time.
#pragma once

#include <time.h>

namespace emu {

inline double wall_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace emu
