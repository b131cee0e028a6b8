// Where a host program prints its own lines (the summary, the port it
// serves): stdout, unless one of its output files is stdout itself, as with
// -o /dev/stdout into a pipe, whose bytes those lines would join.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>

namespace tools {

// The file is the one this process's stdout writes to (/dev/stdout, or the
// file or pipe that stdout was sent to under another name).
bool is_standard_output(const std::string& path);

FILE* report_stream(std::initializer_list<std::string> outputs);

}  // namespace tools
