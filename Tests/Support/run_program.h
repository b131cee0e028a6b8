// Runs a program users have (numpy under Debian's Python, sigrok-cli,
// poppler's PDF tools) on a file we wrote and gives back what it printed.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace test_programs {

struct Printed {
    int status;        // exit status, or -1 when it did not exit normally
    std::string out;   // stdout and stderr
};

inline std::string quoted(const std::string& word) {
    std::string q = "'";
    for (const char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline Printed run_program(const std::vector<std::string>& argv) {
    std::string command;
    for (const std::string& a : argv) command += quoted(a) + " ";
    command += "2>&1";
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return {-1, "popen failed"};
    std::string out;
    char buffer[8192];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    const int s = pclose(p);
    return {WIFEXITED(s) ? WEXITSTATUS(s) : -1, out};
}

}  // namespace test_programs
