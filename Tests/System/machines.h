// The machines the scenarios run on.
#pragma once

#include <string>
#include <vector>

#include "machine.h"

namespace bench {

struct NamedFactory {
    std::string name;
    MachineFactory boot;
};

std::vector<NamedFactory> machines();

}  // namespace bench
