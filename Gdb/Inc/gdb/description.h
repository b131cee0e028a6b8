// The documents GDB reads from the server: the target description (an
// M-profile core with the FPU and the system registers) and the memory map.
#pragma once

#include <string>
#include <vector>

#include "gdb/target.h"

namespace gdb {

struct RegisterInfo {
    const char* name;
    unsigned bits;
    const char* type;
    const char* feature;
};

// Indexed by Register.
const std::vector<RegisterInfo>& registers();
unsigned register_bytes(int n);

std::string target_xml();
std::string memory_map_xml(const std::vector<MemoryRegion>& regions);

}  // namespace gdb
