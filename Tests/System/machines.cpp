/*
 * Offers the host build as the one machine for the scenarios.
 */
#include "machines.h"

namespace bench {

std::vector<NamedFactory> machines() {
    return {
        {"HostBuild", boot_host_build},
    };
}

}  // namespace bench
