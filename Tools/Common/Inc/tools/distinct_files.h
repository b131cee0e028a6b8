// The files one command line names: an output that is another output, or one
// of the inputs, would be replaced by the other once the run ends, and each
// write be reported as done.
#pragma once

#include <string>
#include <vector>

namespace tools {

struct NamedFile {
    const char* role;   // "output", "plot", "trace": how the message names it
    std::string path;   // empty: not asked for
};

// True when `a` and `b` name one file: the same path spelt another way
// ("./rec.csv", "out/../rec.csv"), or a symbolic or hard link to it.
bool same_file(const std::string& a, const std::string& b);

// Throws std::invalid_argument "the plot and the output would be the same
// file (PATH)" for the first output that is an output before it or an input.
void check_distinct_files(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs);

}  // namespace tools
