// The host's settings of the pseudo-terminal (a pty's master sees its
// slave's): flags and both bit rates, in bits per second.
#pragma once

#include <cstdint>

namespace emulator {

struct HostTermios {
    std::uint32_t iflag = 0, cflag = 0;
    std::uint32_t ospeed = 0, ispeed = 0;
};

bool read_host_termios(int fd, HostTermios& out);

}  // namespace emulator
