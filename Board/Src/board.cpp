#include "board/board.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

#include "board/adc.h"
#include "board/exceptions.h"
#include "board/flash.h"
#include "board/gpio.h"
#include "board/rcc.h"
#include "board/scb.h"
#include "board/systick.h"
#include "board/timer.h"
#include "board/usart.h"

namespace board {
namespace {

constexpr unsigned kPageBits = 8;   // the ADCs sit 0x100 apart
constexpr std::size_t kPages = kPeripheralSize >> kPageBits;

constexpr std::uint32_t kSystick = 0xE000E010, kNvic = 0xE000E100, kNvicEnd = 0xE000E4F0,
                        kScb = 0xE000ED00, kScbEnd = 0xE000ED90, kStir = 0xE000EF00,
                        kFpu = 0xE000EF34, kFpuEnd = 0xE000EF48;

constexpr int kAdcIrq = 18, kTim2Irq = 28, kTim3Irq = 29, kTim4Irq = 30, kUsart3Irq = 39,
              kTim5Irq = 50;

int port_index(char port) {
    if (port >= 'A' && port <= 'E') return port - 'A';
    if (port == 'H') return 5;
    throw std::invalid_argument(std::string("no GPIO port ") + port);
}

}  // namespace

struct Board::Impl {
    // A register block in peripheral space and the RCC bit that clocks it.
    struct Window {
        RegisterBlock* block = nullptr;
        std::uint32_t span = 0;
        std::uint32_t enable_register = 0;   // RCC offset; mask 0: always clocked
        std::uint32_t enable_mask = 0;
        bool interrupt_source = false;       // an access may move its interrupt line
    };
    struct Target {
        RegisterBlock* block;
        std::uint32_t offset;   // of the word
        bool clocked;
        bool lines;             // sample the interrupt lines afterwards
    };

    explicit Impl(BoardConfig c)
        : config(std::move(c)),
          rcc(clock, tree, config.crystal_fitted),
          gpio{Gpio{'A', clock}, Gpio{'B', clock}, Gpio{'C', clock},
               Gpio{'D', clock}, Gpio{'E', clock}, Gpio{'H', clock}},
          adc_common(clock, tree),
          timers{{{clock, tree, Timer::Width::Bits32},
                  {clock, tree, Timer::Width::Bits16},
                  {clock, tree, Timer::Width::Bits16},
                  {clock, tree, Timer::Width::Bits32}}},
          usart3(clock, tree, Usart::Bus::Apb1),
          systick(clock, exceptions),
          scb(exceptions) {
        adc_common.set_signal(1, config.pa1);
        adc_common.set_signal(2, config.pa2);
        tim5().on_cc1_edge = [this](Tick at, bool rising) {
            adc_common.external_edge(kExtselTim5Cc1, at, rising);
        };
        rcc.on_clocks_changed([this] {
            for (Timer& t : timers) t.clocks_changed();
        });
        clock.set_observer([this] { update_lines(); });

        const std::uint32_t apb1 = Rcc::kApb1enr, apb2 = Rcc::kApb2enr, ahb1 = Rcc::kAhb1enr;
        for (int k = 0; k < 4; ++k)
            map(0x40000000 + 0x400u * k, timers[k], Timer::kSpan, apb1, 1u << k, true);
        map(0x40004800, usart3, Usart::kSpan, apb1, 1u << 18, true);
        map(0x40007000, pwr, Pwr::kSpan, apb1, 1u << 28);
        for (int n = 1; n <= 3; ++n)
            map(0x40012000 + 0x100u * (n - 1), adc_common.adc(n), Adc::kSpan, apb2, 0x80u << n, true);
        map(0x40012300, adc_common, AdcCommon::kSpan, apb2, 0x700, true);   // any converter's clock
        for (int k = 0; k < 5; ++k) map(0x40020000 + 0x400u * k, gpio[k], Gpio::kSpan, ahb1, 1u << k);
        map(0x40021C00, gpio[5], Gpio::kSpan, ahb1, 1u << 7);
        map(0x40023800, rcc, Rcc::kSpan, 0, 0);
        map(0x40023C00, flash, Flash::kSpan, 0, 0);
        timer_clocks();
    }

    void map(std::uint32_t base, RegisterBlock& block, std::uint32_t span, std::uint32_t enr,
             std::uint32_t mask, bool interrupt_source = false) {
        windows[(base - kPeripheralBase) >> kPageBits] = Window{&block, span, enr, mask, interrupt_source};
    }

    Timer& tim5() { return timers[3]; }

    // The timers hold their count while their clock is off.
    void timer_clocks() {
        const std::uint32_t apb1 = rcc.peek(Rcc::kApb1enr);
        for (int k = 0; k < 4; ++k) timers[k].set_clocked((apb1 >> k) & 1u);
    }

    void update_lines() {
        exceptions.set_line(kAdcIrq, adc_common.irq());
        exceptions.set_line(kTim2Irq, timers[0].irq());
        exceptions.set_line(kTim3Irq, timers[1].irq());
        exceptions.set_line(kTim4Irq, timers[2].irq());
        exceptions.set_line(kTim5Irq, timers[3].irq());
        exceptions.set_line(kUsart3Irq, usart3.irq());
    }

    // The register word at `address`, or a null block.
    Target resolve(std::uint32_t address) {
        const std::uint32_t word = address & ~3u;
        if (address - kPeripheralBase < kPeripheralSize) {
            const Window& w = windows[(address - kPeripheralBase) >> kPageBits];
            const std::uint32_t offset = word & ((1u << kPageBits) - 1);
            if (!w.block || offset >= w.span) return {nullptr, 0, false, false};
            const bool clocked = w.enable_mask == 0 || (rcc.peek(w.enable_register) & w.enable_mask);
            return {w.block, offset, clocked, w.interrupt_source};
        }
        // A cleared pending bit of a line still held high pends again at once.
        if (word >= kSystick && word < kSystick + 0x10) return {&systick, word - kSystick, true, false};
        if (word >= kNvic && word < kNvicEnd) return {&exceptions, word - kNvic, true, true};
        if (word >= kScb && word < kScbEnd) return {&scb, word - kScb, true, false};
        if (word == kStir) return {&exceptions, word - kNvic, true, true};
        if (word >= kFpu && word < kFpuEnd) return {&scb, word - kScb, true, false};
        return {nullptr, 0, false, false};
    }

    void record(std::uint32_t address, unsigned size, std::uint32_t value, bool write) {
        if (recording) accesses.push_back(Access{clock.now(), address, size, value, write});
    }

    BoardConfig config;
    SimClock clock;
    ClockTree tree;
    Exceptions exceptions;
    Rcc rcc;
    Flash flash;
    Pwr pwr;
    std::array<Gpio, 6> gpio;
    AdcCommon adc_common;
    std::array<Timer, 4> timers;   // TIM2..TIM5
    Usart usart3;
    SysTick systick;
    Scb scb;
    std::array<Window, kPages> windows{};
    bool recording = false;
    std::vector<Access> accesses;
};

Board::Board(BoardConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}
Board::~Board() = default;

BusResult Board::read(std::uint32_t address, unsigned size) {
    if ((size != 1 && size != 2 && size != 4) || (address & (size - 1)) != 0) return {false, 0};
    Impl::Target t = impl_->resolve(address);
    if (!t.block) return {false, 0};
    std::uint32_t value = 0;
    if (t.clocked) {
        const unsigned shift = 8 * (address & 3u);
        value = t.block->read(t.offset) >> shift;
        if (size < 4) value &= (1u << (8 * size)) - 1;
    }
    impl_->record(address, size, value, false);
    if (t.lines) impl_->update_lines();
    return {true, value};
}

bool Board::write(std::uint32_t address, unsigned size, std::uint32_t value) {
    if ((size != 1 && size != 2 && size != 4) || (address & (size - 1)) != 0) return false;
    Impl::Target t = impl_->resolve(address);
    if (!t.block) return false;
    impl_->record(address, size, value, true);
    if (t.clocked) {
        if (size == 4) {
            t.block->write(t.offset, value);
        } else {
            const unsigned shift = 8 * (address & 3u);
            const std::uint32_t lane = ((1u << (8 * size)) - 1) << shift;
            t.block->write_part(t.offset, value << shift, lane);
        }
        if (t.block == &impl_->rcc) impl_->timer_clocks();
    }
    if (t.lines) impl_->update_lines();
    return true;
}

SimClock& Board::clock() { return impl_->clock; }
Tick Board::now() const { return impl_->clock.now(); }
void Board::advance(Tick cycles) { impl_->clock.run_until(impl_->clock.now() + cycles); }
void Board::advance_to(Tick t) { impl_->clock.run_until(t); }
Tick Board::next_event() const { return impl_->clock.next_event(); }
double Board::seconds() const { return impl_->clock.seconds(); }

void Board::run_until_seconds(double device_seconds, const std::function<void(Tick)>& run_until) {
    while (seconds() < device_seconds) {
        const double left = device_seconds - seconds();
        const auto cycles = static_cast<Tick>(std::ceil(left * clocks().hclk_hz));
        run_until(now() + std::max<Tick>(cycles, 1));
    }
}
const ClockTree& Board::clocks() const { return impl_->tree; }

Exceptions& Board::exceptions() { return impl_->exceptions; }

const std::vector<LineByte>& Board::usart3_sent() const { return impl_->usart3.sent(); }

void Board::usart3_host_send(std::uint8_t byte) {
    impl_->usart3.host_send(byte);
    impl_->update_lines();
}

bool Board::pin_high(char port, int pin) const {
    if (pin < 0 || pin > 15) throw std::invalid_argument("no pin " + std::to_string(pin));
    return impl_->gpio[port_index(port)].output_high(pin);
}

const std::vector<PinChange>& Board::pin_history(char port) const {
    return impl_->gpio[port_index(port)].history();
}

void Board::set_signal(int pa_pin, Signal signal) { impl_->adc_common.set_signal(pa_pin, std::move(signal)); }

void Board::record_accesses(bool on) { impl_->recording = on; }
const std::vector<Access>& Board::accesses() const { return impl_->accesses; }

Scb& Board::scb() { return impl_->scb; }

}  // namespace board
