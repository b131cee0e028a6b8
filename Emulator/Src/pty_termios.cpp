// The host's line settings as the kernel holds them. termios2 carries the
// bit rates as numbers, so a rate set with BOTHER (as pyserial does for
// rates without a B constant) reads back as it was set. Kept apart from
// <termios.h>, whose struct of the same name clashes with the kernel's.
#include <asm/ioctls.h>
#include <asm/termbits.h>

#include "pty_termios.h"

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace emulator {

bool read_host_termios(int fd, HostTermios& out) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    out.iflag = t.c_iflag;
    out.cflag = t.c_cflag;
    out.ospeed = t.c_ospeed;
    out.ispeed = t.c_ispeed;
    return true;
}

}  // namespace emulator
