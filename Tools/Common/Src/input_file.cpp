/*
 * Opens a regular file and hands over its contents as a mapping or as a copy in memory, with
 * failures thrown as std::invalid_argument starting with the path. The constructor fixes the size,
 * and both ways of reading rely on it. mapped() keeps its mapping in the object until the
 * destructor, while read_all() changes nothing in it.
 */
#include "tools/input_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tools {
namespace {

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

[[noreturn]] void refuse(const std::string& path, const std::string& what) {
    throw std::invalid_argument(path + ": " + what);
}

}  // namespace

InputFile::InputFile(const std::string& path) : path_(path) {
    // Looked at before opening: opening a FIFO waits for a writer.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) refuse(path, std::string("cannot open: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) refuse(path, std::string("is ") + kind_of(st.st_mode) + ", not a regular file");
    // O_NONBLOCK keeps this open from waiting should the name have become a FIFO since the check
    // above.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) refuse(path, std::string("cannot open: ") + std::strerror(errno));
    // Again on what was opened, in case the name was swapped in between.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        refuse(path, std::string("is ") + kind_of(st.st_mode) + ", not a regular file");
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
}

InputFile::~InputFile() {
    if (map_ != nullptr) ::munmap(map_, static_cast<std::size_t>(size_));
    if (fd_ >= 0) ::close(fd_);
}

std::string_view InputFile::mapped() {
    // mmap refuses a length of zero, so an empty file gives an empty view without a mapping.
    if (size_ == 0) return {};
    if (map_ == nullptr) {
        void* m = ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_PRIVATE, fd_, 0);
        if (m == MAP_FAILED) refuse(path_, std::string("cannot read: ") + std::strerror(errno));
        // Stored only after the check: the destructor unmaps whatever is not null, and MAP_FAILED
        // is not null.
        map_ = m;
    }
    return {static_cast<const char*>(map_), static_cast<std::size_t>(size_)};
}

std::vector<std::uint8_t> InputFile::read_all(std::uint64_t limit, const std::string& what) const {
    if (size_ > limit)
        refuse(path_, std::to_string(size_) + " bytes, more than the " + std::to_string(limit) + " read: " + what);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size_));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // pread takes its offset from `done` and leaves the descriptor's position alone, so a
        // second call starts from the beginning again. A short read just goes round once more.
        const ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) refuse(path_, std::string("cannot read: ") + std::strerror(errno));
        if (n == 0) break;   // cut short while read: the rest is what there is
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace tools
