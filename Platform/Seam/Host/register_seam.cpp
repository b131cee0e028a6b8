/*
 * Translates between device addresses and bytes of two host arrays by keeping the offset from the
 * window base, and traps on an address or pointer outside both.
 */
#include "register_seam.h"

namespace quarnel::seam {
namespace {

// A host window for each device window (chip::kPeripherals, chip::kSystem).
using chip::kPeripherals;
using chip::kSystem;
alignas(8) unsigned char peripheral_window[kPeripherals.size];
alignas(8) unsigned char system_window[kSystem.size];

[[noreturn]] void outside_windows() { __builtin_trap(); }

}  // namespace

void* host_address(std::uint32_t a) {
    // Unsigned subtraction wraps for an address below the base to a huge offset, so this one
    // comparison checks both ends of the window.
    if (a - kPeripherals.base < kPeripherals.size) return peripheral_window + (a - kPeripherals.base);
    if (a - kSystem.base < kSystem.size) return system_window + (a - kSystem.base);
    outside_windows();
}

std::uint32_t device_address(const void* p) {
    auto* b = static_cast<const unsigned char*>(p);
    if (b >= peripheral_window && b < peripheral_window + kPeripherals.size)
        return kPeripherals.base + static_cast<std::uint32_t>(b - peripheral_window);
    if (b >= system_window && b < system_window + kSystem.size)
        return kSystem.base + static_cast<std::uint32_t>(b - system_window);
    outside_windows();
}

}  // namespace quarnel::seam
