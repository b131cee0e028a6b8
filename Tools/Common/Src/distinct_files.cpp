/*
 * Keeps one command from writing two results to one file, or a result over a file it reads. Two
 * names count as one file when the filesystem says so or, for a file not there yet, when their
 * resolved paths match; the first clash is thrown as std::invalid_argument.
 */
#include "tools/distinct_files.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace tools {
namespace fs = std::filesystem;

namespace {

// The path with its folders' links resolved; a file not there yet keeps its
// own name.
fs::path resolved(const std::string& path) {
    std::error_code error;
    fs::path full = fs::absolute(path, error);
    if (error) return fs::path(path).lexically_normal();
    fs::path canonical = fs::weakly_canonical(full, error);
    return error ? full.lexically_normal() : canonical;
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
    std::error_code error;
    if (fs::equivalent(a, b, error)) return true;   // both there: one file under two names
    return resolved(a) == resolved(b);
}

void check_distinct_files(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const NamedFile& out = outputs[i];
        if (out.path.empty()) continue;
        auto check = [&](const NamedFile& other) {
            if (!other.path.empty() && same_file(out.path, other.path))
                throw std::invalid_argument(std::string("the ") + out.role + " and the " + other.role +
                                            " would be the same file (" + out.path + ")");
        };
        // Only the earlier outputs, so a pair is compared once: three outputs give 1-0, 2-0 and
        // 2-1. Inputs are not compared with each other.
        for (std::size_t j = 0; j < i; ++j) check(outputs[j]);
        for (const NamedFile& in : inputs) check(in);
    }
}

}  // namespace tools
