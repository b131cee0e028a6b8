// The machines the scenarios run on.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "machine.h"

namespace bench {

struct NamedFactory {
    std::string name;
    MachineFactory boot;
};

std::vector<NamedFactory> machines();

inline void PrintTo(const NamedFactory& f, std::ostream* os) { *os << f.name; }

}  // namespace bench
