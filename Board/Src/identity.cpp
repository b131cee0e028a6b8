#include "board/identity.h"

namespace board {

// The debug unit keeps its bits through a system reset; the board knows
// only power-on reset, which clears them. Freezing a peripheral while the
// core is halted needs no model: under a debugger device time stands still.
const Dbgmcu::Row Dbgmcu::kRegisters[] = {
    {.offset = kIdcode, .name = "IDCODE", .reset = kIdcodeValue},
    // DBG_SLEEP, DBG_STOP, DBG_STANDBY, TRACE_IOEN, TRACE_MODE.
    {.offset = kCr, .name = "CR", .rw = 0x000000E7, .store = &Dbgmcu::cr_},
    // TIM2..TIM7, TIM12..TIM14, RTC, WWDG, IWDG, the I2C timeouts, CAN1, CAN2.
    {.offset = kApb1Fz, .name = "APB1_FZ", .rw = 0x06E01DFF, .store = &Dbgmcu::apb1_fz_},
    // TIM1, TIM8, TIM9..TIM11.
    {.offset = kApb2Fz, .name = "APB2_FZ", .rw = 0x00070003, .store = &Dbgmcu::apb2_fz_},
};

Dbgmcu::Dbgmcu() : TableBlock(kRegisters) { reset_registers(); }

// Read-only: it sits in system memory, which takes no writes.
const DeviceId::Row DeviceId::kRegisters[] = {
    {.offset = kUid0, .name = "UID0", .reset = kUidValue[0]},
    {.offset = kUid1, .name = "UID1", .reset = kUidValue[1]},
    {.offset = kUid2, .name = "UID2", .reset = kUidValue[2]},
    {.offset = kFlashSize, .name = "F_SIZE", .reset = kFlashKib << 16},
};

DeviceId::DeviceId() : TableBlock(kRegisters) { reset_registers(); }

}  // namespace board
