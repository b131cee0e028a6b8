/*
 * Picks stderr for a tool's messages when one of its output paths is the same file as standard
 * output, compared by device and inode, and stdout otherwise.
 */
#include "tools/report_stream.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tools {

bool is_standard_output(const std::string& path) {
    struct stat out {}, file {};
    if (path.empty() || fstat(STDOUT_FILENO, &out) != 0 || stat(path.c_str(), &file) != 0) return false;
    return out.st_dev == file.st_dev && out.st_ino == file.st_ino;
}

FILE* report_stream(std::initializer_list<std::string> outputs) {
    for (const std::string& path : outputs)
        if (is_standard_output(path)) return stderr;
    return stdout;
}

}  // namespace tools
