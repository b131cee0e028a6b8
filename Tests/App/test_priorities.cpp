// Both handlers at one priority: when a sample and a received byte come at
// the same instant, the sample handler runs first and the serial handler only
// after it has returned.
#include <gtest/gtest.h>

#include <algorithm>

#include "bench.h"
#include "board/exceptions.h"
#include "main.h"

using bench::Bench;

namespace {

TEST(BothInterruptsAtOnce, TheSampleHandlerCompletesBeforeTheSerialHandlerStarts) {
    Bench b;
    b.boot_until_sampling();
    // The next trigger comes when the counter wraps; its conversion ends
    // 120 cycles later. Start a byte so that its stop bit ends at that tick.
    const board::Tick tick = b.board.clocks().cycles_per_apb1_timer_tick();
    const std::uint32_t cnt = b.reg(BENCH_REG(TIM5_BASE, TIM_TypeDef, CNT));
    const board::Tick conversion_end = b.board.now() + (bench::kTimerPeriodTicks - cnt) * tick + 120;
    const board::Tick byte_start = conversion_end - b.byte_time();
    // The runner stops at an access boundary, a little past its deadline;
    // the rest of the way the core waits on the bus.
    b.runner.run_until(byte_start - 200);
    ASSERT_LE(b.board.now(), byte_start);
    b.board.advance_to(byte_start);
    b.send('x');

    b.board.record_accesses(true);
    auto& exceptions = b.board.exceptions();
    b.board.advance_to(conversion_end - 1);
    ASSERT_FALSE(exceptions.pending(16 + ADC_IRQn));
    ASSERT_FALSE(exceptions.pending(16 + USART3_IRQn));
    b.board.advance_to(conversion_end);
    ASSERT_TRUE(exceptions.pending(16 + ADC_IRQn));
    ASSERT_TRUE(exceptions.pending(16 + USART3_IRQn));
    b.runner.run_until(conversion_end + 2000);
    const auto& trace = b.board.accesses();

    auto first = [&](std::uint32_t address) {
        return std::find_if(trace.begin(), trace.end(), [&](const board::Access& a) { return a.address == address; });
    };
    const auto adc1_dr = first(BENCH_REG(ADC1_BASE, ADC_TypeDef, DR));
    const auto usart_sr = first(BENCH_REG(USART3_BASE, USART_TypeDef, SR));
    const auto usart_dr = first(BENCH_REG(USART3_BASE, USART_TypeDef, DR));
    ASSERT_NE(adc1_dr, trace.end());
    ASSERT_NE(usart_sr, trace.end());
    ASSERT_NE(usart_dr, trace.end());
    EXPECT_GE(adc1_dr->at, conversion_end);
    // The sample handler's last access (the index store is not a register
    // access; its ADC2 read is) comes before the serial handler's first.
    const auto adc2_dr = first(BENCH_REG(ADC2_BASE, ADC_TypeDef, DR));
    ASSERT_NE(adc2_dr, trace.end());
    EXPECT_LT(adc1_dr, adc2_dr);
    EXPECT_LT(adc2_dr, usart_sr);
    // Nothing of the sample handler's runs inside the serial handler.
    for (auto a = usart_sr; a <= usart_dr; ++a)
        EXPECT_NE(a->address & ~0x3FFu, static_cast<std::uint32_t>(ADC1_BASE) & ~0x3FFu) << "converter access inside the serial handler";
    // Both were pending at one tick: the serial handler follows at once,
    // with no thread-mode access in between.
    EXPECT_EQ(usart_sr - adc2_dr, 1);
}

}  // namespace
