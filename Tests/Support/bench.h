// A board on the bench with the application running on it (host build), and
// what a person there can see: LEDs, bytes on the line, register values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "bench/logs.h"
#include "bench/serial_adapter.h"
#include "bench/wiring.h"
#include "board/board.h"
#include "board_view.h"
#include "host/runner.h"
#include "machine.h"
#include "stm32f4xx.h"
#include "tools/dump_format.h"

namespace bench {

inline constexpr int kRecords = 32768;
inline constexpr int kBufferBytes = 65536;
inline constexpr std::uint32_t kTimerPeriodTicks = tools::kSamplePeriodTicks;

// Register address of a field of a register block.
#define BENCH_REG(instance_base, type, field) \
    (static_cast<std::uint32_t>(instance_base) + static_cast<std::uint32_t>(offsetof(type, field)))

class Bench {
public:
    explicit Bench(board::BoardConfig config = {}, host::RunnerConfig runner = {});

    board::Board board;
    host::Runner runner;
    Instruments instruments{board};

    // Boots main and runs it until it has started the sampling clock (the
    // power-up recording begins); returns the tick of that moment.
    board::Tick boot_until_sampling();

    std::uint32_t reg(std::uint32_t address);          // a debugger's read, no side effect intended
    void set_reg(std::uint32_t address, std::uint32_t value);

    bool sampling() { return bench::sampling(board); }
    bool dumping() { return reg(BENCH_REG(USART3_BASE, USART_TypeDef, CR1)) & USART_CR1_TXEIE; }
    bool ld5() const { return board.pins().level(bench::kLd5); }
    bool ld6() const { return board.pins().level(bench::kLd6); }

    // Stops the sampling clock and puts the index where a finished recording
    // leaves it: the recorder is idle.
    void make_idle();

    // One sampling period in CPU cycles, from the live clock tree.
    board::Tick sample_period() const;
    board::Tick byte_time() { return bench::byte_time(board); }

    void send(std::uint8_t byte) { instruments.host.send(byte); }
    const std::vector<board::LineByte>& sent() const { return instruments.line.bytes(); }

    // Level changes of an LED pin of port D: ticks at which it went high / low.
    std::vector<std::pair<board::Tick, bool>> pin_edges(board::PinName pin) { return instruments.leds.edges(pin); }
};

}  // namespace bench
