// Output files that are either the old one or the complete new one, never a
// half-written mix: what the host commands write their results with. A
// symbolic link stays one: the file it names is replaced. A pipe, terminal
// or device (/dev/stdout, /dev/null) is written as it is.
#pragma once

#include <string>
#include <string_view>

namespace tools {

// Writes `bytes` to a new file in the folder of `path` and renames it over
// `path` once all of it is on disk. The new file is hidden (.NAME.XXXXXX)
// and locked while written; one that an earlier run killed in between left
// unlocked is removed first. Throws std::runtime_error naming `path`
// when that fails; the old file, if any, is then untouched and nothing is
// left behind.
void write_replacing(const std::string& path, std::string_view bytes);

// Throws as write_replacing would, without touching `path`; for a check
// before a long run.
void check_writable(const std::string& path);

// The same for output written as it comes (a trace of a long run): a new
// file beside `path` takes the pieces and replaces `path` at commit(). One
// dropped without a commit is removed, and the old file stays.
class ReplacingFile {
public:
    explicit ReplacingFile(std::string path);   // throws as write_replacing
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    void write(std::string_view bytes);   // throws std::runtime_error naming the path
    void commit();
    const std::string& path() const { return path_; }
    // The new file until commit(); empty for a pipe or device, written in place.
    const std::string& partial_path() const { return temp_; }

private:
    [[noreturn]] void fail(int error);
    std::string path_, target_, temp_;
    int fd_ = -1;
};

}  // namespace tools
