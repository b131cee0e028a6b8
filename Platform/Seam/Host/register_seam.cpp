#include "register_seam.h"

namespace quarnel::seam {
namespace {

alignas(8) unsigned char peripheral_window[kPeripheralSize];
alignas(8) unsigned char system_window[kSystemSize];

[[noreturn]] void outside_windows() { __builtin_trap(); }

}  // namespace

void* host_address(std::uint32_t a) {
    if (a - kPeripheralBase < kPeripheralSize) return peripheral_window + (a - kPeripheralBase);
    if (a - kSystemBase < kSystemSize) return system_window + (a - kSystemBase);
    outside_windows();
}

std::uint32_t device_address(const void* p) {
    auto* b = static_cast<const unsigned char*>(p);
    if (b >= peripheral_window && b < peripheral_window + kPeripheralSize)
        return kPeripheralBase + static_cast<std::uint32_t>(b - peripheral_window);
    if (b >= system_window && b < system_window + kSystemSize)
        return kSystemBase + static_cast<std::uint32_t>(b - system_window);
    outside_windows();
}

}  // namespace quarnel::seam
