/*
 * Drives the application on a simulated board and reaches into its registers for the tests.
 * Booting runs the device until sampling starts, after which a test can read registers, force the
 * recorder idle or ask for the sample period. Failures, such as an address without a register, are
 * thrown as runtime_error.
 */
#include "bench.h"

#include <stdexcept>

#include "main.h"

namespace bench {

Bench::Bench(board::BoardConfig config, host::RunnerConfig runner_config)
    : board(std::move(config)), runner(board, runner_config) {}

board::Tick Bench::boot_until_sampling() {
    // The deadline below is counted from the board's time after boot.
    runner.boot();
    // The set-up takes well under 10 ms of device time.
    if (!runner.run_until([this] { return sampling(); }, board.now() + 16000000 / 100 * 20))
        throw std::runtime_error("main never started the sampling clock");
    return board.now();
}

std::uint32_t Bench::reg(std::uint32_t address) {
    board::BusResult r = board.read(address, 4);
    if (!r.ok) throw std::runtime_error("no register at that address");
    return r.value;
}

void Bench::set_reg(std::uint32_t address, std::uint32_t value) {
    if (!board.write(address, 4, value)) throw std::runtime_error("no register at that address");
}

void Bench::make_idle() {
    std::uint32_t cr1 = BENCH_REG(TIM5_BASE, TIM_TypeDef, CR1);
    // Only the enable bit is cleared, so the other timer settings stay for a later restart.
    set_reg(cr1, reg(cr1) & ~TIM_CR1_CEN);
    // An index at the end of the buffer is how a finished recording looks.
    ResultsPointer = kBufferBytes;
}

board::Tick Bench::sample_period() const {
    return kTimerPeriodTicks * board.clocks().cycles_per_apb1_timer_tick();
}

}  // namespace bench
