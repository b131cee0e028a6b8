// What identifies the chip to a debug probe and to code that asks: the debug
// unit (DBGMCU) at 0xE0042000, with its ID code and the freeze and low-power
// debug bits, and the device's signature in system memory at 0x1FFF7A10, the
// 96-bit unique ID and the flash size.
#pragma once

#include <cstdint>

#include "board/register_table.h"

namespace board {

class Dbgmcu : public TableBlock<Dbgmcu> {
public:
    static constexpr std::uint32_t kBase = 0xE0042000;
    static constexpr std::uint32_t kIdcode = 0x00, kCr = 0x04, kApb1Fz = 0x08, kApb2Fz = 0x0C;
    static constexpr std::uint32_t kSpan = 0x10;
    // REV_ID 0x1007 (revision 2) in 31..16, DEV_ID 0x413 (STM32F405/407) in 11..0.
    static constexpr std::uint32_t kIdcodeValue = 0x10076413;

    Dbgmcu();

private:
    static const Row kRegisters[];
    std::uint32_t cr_, apb1_fz_, apb2_fz_;
};

class DeviceId : public TableBlock<DeviceId> {
public:
    static constexpr std::uint32_t kBase = 0x1FFF7A10;
    static constexpr std::uint32_t kUid0 = 0x00, kUid1 = 0x04, kUid2 = 0x08, kFlashSize = 0x10;
    static constexpr std::uint32_t kSpan = 0x14;
    // Every emulated board is the same chip: X 0x28 and Y 0x1F on its wafer
    // (UID 15..0 and 31..16), wafer 0x11 (39..32), lot "QUARNEL" (95..40).
    static constexpr std::uint32_t kUidValue[3] = {0x001F0028, 0x41555111, 0x4C454E52};
    // F_SIZE, the flash in KiB, is the half-word at 0x1FFF7A22.
    static constexpr std::uint32_t kFlashKib = 1024;

    DeviceId();

private:
    static const Row kRegisters[];
};

}  // namespace board
