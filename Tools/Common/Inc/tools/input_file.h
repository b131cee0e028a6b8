// A file a host command reads as input (an image, a signal to play): opened
// only when it is a regular file, since a FIFO would hold the reader for ever
// and a device such as /dev/zero never ends; its size known before reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

class InputFile {
public:
    // Throws std::invalid_argument naming `path` when it is missing, cannot
    // be opened, or is not a regular file (naming what it is instead).
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::uint64_t size() const { return size_; }

    // The whole file mapped read-only: its pages are read as they are
    // touched, so a reader that stops early holds only what it looked at.
    // Valid while this object is.
    std::string_view mapped();

    // All of it, read once into memory; throws std::invalid_argument naming
    // the file when it is larger than `limit` bytes (`what` says why that is
    // too large) or a read fails.
    std::vector<std::uint8_t> read_all(std::uint64_t limit, const std::string& what) const;

private:
    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    void* map_ = nullptr;
};

}  // namespace tools
