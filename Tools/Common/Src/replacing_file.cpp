#include "tools/replacing_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

namespace tools {
namespace {

[[noreturn]] void cannot_write(const std::string& path, int error) {
    // A folder is named as one: the system's words for it speak of directories.
    throw std::runtime_error("cannot write " + path + ": " + (error == EISDIR ? "is a folder" : std::strerror(error)));
}

// A fresh file beside `path`, hidden, with a unique name; its descriptor and name.
int open_temporary(const std::string& path, std::string& name) {
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) cannot_write(path, EISDIR);
    std::vector<char> pattern(folder.begin(), folder.end());
    const std::string rest = "/." + base + ".XXXXXX";
    pattern.insert(pattern.end(), rest.begin(), rest.end());
    pattern.push_back('\0');
    const int fd = mkstemp(pattern.data());
    if (fd < 0) cannot_write(path, errno);
    // Held while it is written: a run that finds it unlocked knows its writer gone.
    ::flock(fd, LOCK_EX | LOCK_NB);
    name = pattern.data();
    return fd;
}

// A run killed between its write and its rename leaves its new file, hidden,
// beside `path`; the next run for `path` removes such files of the user's
// that no writer holds. Young ones are left: a writer locks its file only
// just after making it.
void clear_leftovers(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    const std::string prefix = "." + (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const int at = ::dirfd(dir);
    const std::time_t now = std::time(nullptr);
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
        if (!std::all_of(name.end() - 6, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
            continue;   // mkstemp's six letters and digits
        struct stat st {};
        if (::fstatat(at, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            now - st.st_mtime < 2)
            continue;
        const int fd = ::openat(at, e->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlinkat(at, e->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// Where the bytes for `path` go: the file a symbolic link names, so that
// the link stays a link.
std::string followed(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) return path;
    const std::filesystem::path target = std::filesystem::weakly_canonical(path, error);
    return error ? path : target.string();
}

// A pipe, a terminal or a device such as /dev/null: written in place, as
// there is no old content to keep and a rename would replace the node itself.
bool is_special(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

}  // namespace

void write_replacing(const std::string& path, std::string_view bytes) {
    ReplacingFile file(path);
    file.write(bytes);
    file.commit();
}

ReplacingFile::ReplacingFile(std::string path) : path_(std::move(path)) {
    if (is_special(path_)) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) cannot_write(path_, errno);
        return;
    }
    target_ = followed(path_);
    clear_leftovers(target_);
    fd_ = open_temporary(target_, temp_);
    // mkstemp makes the file private; give it the mode a plain new file (or
    // the file it replaces) would have.
    struct stat old {};
    mode_t mode;
    if (stat(target_.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(fd_, mode) != 0) fail(errno);
}

ReplacingFile::~ReplacingFile() {
    if (fd_ < 0) return;
    ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

void ReplacingFile::fail(int error) {
    if (fd_ >= 0) {
        ::close(fd_);
        if (!temp_.empty()) ::unlink(temp_.c_str());
        fd_ = -1;
    }
    cannot_write(path_, error);
}

void ReplacingFile::write(std::string_view bytes) {
    if (fd_ < 0) throw std::logic_error("write to a file already committed or failed");
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR) fail(errno);
        if (n > 0) done += static_cast<std::size_t>(n);
    }
}

void ReplacingFile::commit() {
    if (fd_ < 0) throw std::logic_error("commit of a file already committed or failed");
    if (temp_.empty()) {   // written in place
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) cannot_write(path_, errno);
        return;
    }
    if (fsync(fd_) != 0) fail(errno);
    const int fd = fd_;
    fd_ = -1;
    int error = ::close(fd) == 0 ? 0 : errno;
    if (error == 0 && std::rename(temp_.c_str(), target_.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp_.c_str());
        cannot_write(path_, error);
    }
}

void check_writable(const std::string& path) {
    struct stat st {};
    if ((stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) || path.ends_with('/')) cannot_write(path, EISDIR);
    if (is_special(path)) {
        if (::access(path.c_str(), W_OK) != 0) cannot_write(path, errno);
        return;
    }
    std::string temp;
    ::close(open_temporary(followed(path), temp));
    ::unlink(temp.c_str());
}

}  // namespace tools
