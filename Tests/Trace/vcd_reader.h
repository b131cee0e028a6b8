// A strict reader of the Value Change Dumps the trace writes, for the tests:
// it checks what a viewer relies on (every section closed, every change of a
// declared variable, values a wire or a real can hold, time never going
// back) and gives each variable's changes by name. Built optimised, since a
// trace of a whole exchange holds about two million changes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vcd_test {

struct Change {
    std::uint64_t time;
    double value;   // 0 or 1 for a wire
};

struct Variable {
    std::string scope, name, type;
    std::vector<Change> changes;   // the $dumpvars value first (a real may have none)
};

struct Dump {
    std::string timescale;
    std::string comment;
    std::uint64_t first_time = 0, last_time = 0;
    std::map<std::string, Variable> vars;   // by name
    std::vector<std::string> errors;        // empty for a valid file

    const Variable& var(const std::string& name) const {
        static const Variable none;
        const auto v = vars.find(name);
        return v == vars.end() ? none : v->second;
    }
    // Times at which a wire rose (or fell), the $dumpvars value not counted.
    std::vector<std::uint64_t> edges(const std::string& name, bool rising) const;
    // The wire's level at `time` (after the changes at it).
    bool level_at(const std::string& name, std::uint64_t time) const;
};

// Reads a whole file's text; problems go to Dump::errors.
Dump read(const std::string& text);

}  // namespace vcd_test
