// The clock tree of the running recorder: 168 MHz core, APB1 at 42 MHz with
// its timers at 84 MHz, APB2 at 84 MHz.
#pragma once

#include "board/clock_tree.h"

namespace board::testing {

inline ClockTree running_tree() {
    ClockTree t;
    t.sysclk_hz = t.hclk_hz = 168000000;
    t.pclk1_hz = 42000000;
    t.pclk2_hz = 84000000;
    t.apb1_timer_hz = 84000000;
    t.apb2_timer_hz = 168000000;
    return t;
}

}  // namespace board::testing
