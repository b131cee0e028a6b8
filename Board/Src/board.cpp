#include "board/board.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "board/adc.h"
#include "board/exceptions.h"
#include "board/flash.h"
#include "board/gpio.h"
#include "board/identity.h"
#include "board/rcc.h"
#include "board/scb.h"
#include "board/systick.h"
#include "board/timer.h"
#include "board/usart.h"
#include "board/vectors.h"
#include "chip/memory_map.h"

namespace board {
namespace {

class Models;

constexpr int kNoLine = -1;

// One row per register window: where it sits, the model behind it, made
// by the row (whose offsets count from `block_base`), the RCC bits that
// clock it, and the interrupt line it drives. What the board asks of the
// model (its line's level, its clock gate, a change of the bus clocks) is
// worked out from the model's type.
struct Peripheral {
    const char* name;
    std::uint32_t base;
    std::uint32_t size;
    RegisterBlock& (*make)(Models&);
    const void* type;                       // &model_tag<the model's class>
    std::uint32_t block_base;
    std::uint32_t enable_register;
    std::uint32_t enable_mask;
    int irq;
    bool (*level)(const RegisterBlock&);    // models with an irq()
    void (*gated)(RegisterBlock&, bool clocked);   // models that hold their state while unclocked
    void (*retime)(RegisterBlock&);         // models that count on a bus clock
};

// A block in the peripheral space takes the chip's whole slot (1 KiB, the
// converters 256 bytes each): an offset there without a register is a
// reserved one, which the chip reads as zero. In the system space a block
// takes its registers' span.
constexpr std::uint32_t kSlot = 0x400, kConverterSlot = 0x100;

template <typename T>
constexpr std::uint32_t span_at(std::uint32_t base, std::uint32_t slot) {
    if (slot != 0) return slot;
    if (base - chip::kSystem.base >= chip::kSystem.size) return kSlot;
    if constexpr (requires { T::kSpan; }) return T::kSpan;
    else throw "a block in the system space needs its span";
}

// The row of the model `make` makes: its name, window, clock gate and line
// (by its vector's name). `size` 0: the slot, or in the system space the
// model's span; `block_base` 0: the model's offsets count from `base`.
template <auto make>
constexpr Peripheral row(const char* name, std::uint32_t base, ClockGate gate = {}, int vector = 0,
                         std::uint32_t size = 0, std::uint32_t block_base = 0) {
    using T = std::remove_reference_t<decltype(make(std::declval<Models&>()))>;
    Peripheral p{name, base, span_at<T>(base, size), [](Models& m) -> RegisterBlock& { return make(m); }, &model_tag<T>,
                 block_base ? block_base : base, gate.reg, gate.mask, vector ? line_of(vector) : kNoLine,
                 nullptr, nullptr, nullptr};
    if constexpr (requires(const T& t) { t.irq(); })
        p.level = [](const RegisterBlock& b) -> bool { return static_cast<const T&>(b).irq(); };
    if constexpr (requires(T& t) { t.set_clocked(true); })
        p.gated = [](RegisterBlock& b, bool on) { static_cast<T&>(b).set_clocked(on); };
    if constexpr (requires(T& t) { t.clocks_changed(); })
        p.retime = [](RegisterBlock& b) { static_cast<T&>(b).clocks_changed(); };
    if (vector && !p.level) throw "a row with a line needs a model with an irq()";
    return p;
}

// What a row's model is made from: the board's clock, its clock tree and
// pins, the serial wires on the pins, and the models of other rows.
class Models {
public:
    Models(SimClock& c, ClockTree& t, Pins& p, bool crystal, std::span<const Peripheral> rows)
        : clock(c), tree(t), pins(p), crystal_fitted(crystal), rows_(rows), made_(rows.size()), making_(rows.size()) {}

    SimClock& clock;
    ClockTree& tree;
    Pins& pins;
    const bool crystal_fitted;

    // A model the board keeps for its life.
    template <typename T, typename... Args>
    T& add(Args&&... args) {
        owned_.push_back(std::make_unique<T>(std::forward<Args>(args)...));
        return static_cast<T&>(*owned_.back());
    }
    // The model of the row named `name`, made now if its row comes later.
    template <typename T>
    T& of(std::string_view name) {
        for (std::size_t r = 0; r < rows_.size(); ++r)
            if (name == rows_[r].name) {
                if (rows_[r].type != &model_tag<T>) throw std::logic_error(std::string(name) + "'s model is of another kind");
                return static_cast<T&>(made(r));
            }
        throw std::logic_error("no row " + std::string(name) + " in the board");
    }
    // Any row's model by its name.
    RegisterBlock& of_name(std::string_view name) {
        for (std::size_t r = 0; r < rows_.size(); ++r)
            if (name == rows_[r].name) return made(r);
        throw std::logic_error("no row " + std::string(name) + " in the board");
    }
    RegisterBlock& made(std::size_t r) {
        if (!made_[r]) {
            if (making_[r]) throw std::logic_error(std::string(rows_[r].name) + "'s model is made from itself");
            making_[r] = true;
            made_[r] = &rows_[r].make(*this);
        }
        return *made_[r];
    }
    // The serial wire on `pin`, which the bench can take its end of.
    SerialLine& wire(PinName pin) {
        SerialLine& line = wires_.emplace_back();
        pins.add_line(pin, line);
        wired_.push_back(pin);
        return line;
    }
    bool wired(PinName pin) const { return std::find(wired_.begin(), wired_.end(), pin) != wired_.end(); }

private:
    std::span<const Peripheral> rows_;
    std::deque<SerialLine> wires_;   // before the models, which hold on to them to the end
    std::vector<PinName> wired_;
    std::vector<std::unique_ptr<RegisterBlock>> owned_;
    std::vector<RegisterBlock*> made_;
    std::vector<bool> making_;
};

// How each model is made.
template <Timer::Width width>
constexpr auto timer = [](Models& m) -> Timer& { return m.add<Timer>(m.clock, m.tree, width); };
template <char port>
constexpr auto gpio = [](Models& m) -> Gpio& { return m.add<Gpio>(port, m.clock, &m.pins); };
template <int number>
constexpr auto adc = [](Models& m) -> Adc& { return m.of<AdcCommon>("ADC_COMMON").adc(number); };
template <typename T>
constexpr auto plain = [](Models& m) -> T& { return m.add<T>(); };
constexpr auto usart3 = [](Models& m) -> Usart& {
    return m.add<Usart>(m.clock, m.tree, Usart::Bus::Apb1, m.wire(fixed_pin("USART3", "TX")),
                        m.wire(fixed_pin("USART3", "RX")));
};
constexpr auto adc_common = [](Models& m) -> AdcCommon& { return m.add<AdcCommon>(m.clock, m.tree); };
constexpr auto rcc = [](Models& m) -> Rcc& { return m.add<Rcc>(m.clock, m.tree, m.crystal_fitted); };
constexpr auto nvic = [](Models& m) -> Exceptions& { return m.of<Exceptions>("NVIC"); };
constexpr auto make_nvic = [](Models& m) -> Exceptions& { return m.add<Exceptions>(); };
constexpr auto systick = [](Models& m) -> SysTick& { return m.add<SysTick>(m.clock, m.of<Exceptions>("NVIC")); };
constexpr auto scb = [](Models& m) -> Scb& { return m.add<Scb>(m.of<Exceptions>("NVIC")); };
constexpr auto fpu = [](Models& m) -> Scb& { return m.of<Scb>("SCB"); };

using W = Timer::Width;

// The board. A new peripheral model is its file pair (registers as table
// rows), a row here and a line in the build; what connects it to another
// model is a row of Impl::kConnections. Interrupt lines are named by their
// vectors; the converters share one line.
constexpr Peripheral kPeripherals[] = {
    row<timer<W::Bits32>>("TIM2", 0x40000000, Rcc::enable("TIM2EN"), vector::TIM2_IRQHandler),
    row<timer<W::Bits16>>("TIM3", 0x40000400, Rcc::enable("TIM3EN"), vector::TIM3_IRQHandler),
    row<timer<W::Bits16>>("TIM4", 0x40000800, Rcc::enable("TIM4EN"), vector::TIM4_IRQHandler),
    row<timer<W::Bits32>>("TIM5", 0x40000C00, Rcc::enable("TIM5EN"), vector::TIM5_IRQHandler),
    row<usart3>("USART3", 0x40004800, Rcc::enable("USART3EN"), vector::USART3_IRQHandler),
    row<plain<Pwr>>("PWR", 0x40007000, Rcc::enable("PWREN")),
    row<adc<1>>("ADC1", 0x40012000, Rcc::enable("ADC1EN"), vector::ADC_IRQHandler, kConverterSlot),
    row<adc<2>>("ADC2", 0x40012100, Rcc::enable("ADC2EN"), vector::ADC_IRQHandler, kConverterSlot),
    row<adc<3>>("ADC3", 0x40012200, Rcc::enable("ADC3EN"), vector::ADC_IRQHandler, kConverterSlot),
    row<adc_common>("ADC_COMMON", 0x40012300, Rcc::enable("ADC1EN", "ADC2EN", "ADC3EN"), vector::ADC_IRQHandler,
                    kConverterSlot),
    row<gpio<'A'>>("GPIOA", 0x40020000, Rcc::enable("GPIOAEN")),
    row<gpio<'B'>>("GPIOB", 0x40020400, Rcc::enable("GPIOBEN")),
    row<gpio<'C'>>("GPIOC", 0x40020800, Rcc::enable("GPIOCEN")),
    row<gpio<'D'>>("GPIOD", 0x40020C00, Rcc::enable("GPIODEN")),
    row<gpio<'E'>>("GPIOE", 0x40021000, Rcc::enable("GPIOEEN")),
    row<gpio<'H'>>("GPIOH", 0x40021C00, Rcc::enable("GPIOHEN")),
    row<rcc>("RCC", 0x40023800),
    row<plain<Flash>>("FLASH", 0x40023C00),
    // The core's system space.
    row<systick>("SysTick", SysTick::kBase),
    row<make_nvic>("NVIC", Exceptions::kBase, {}, 0, 0x3F0),
    row<scb>("SCB", Scb::kBase, {}, 0, 0x90),
    row<nvic>("STIR", Exceptions::kBase + Exceptions::kStir, {}, 0, 0x4, Exceptions::kBase),
    row<fpu>("FPU", Scb::kBase + Scb::kFpccr, {}, 0, 0x14, Scb::kBase),
    // What a probe reads on connecting: windows of their registers only.
    row<plain<Dbgmcu>>("DBGMCU", Dbgmcu::kBase, {}, 0, Dbgmcu::kSpan),
    row<plain<DeviceId>>("DEVICE_ID", DeviceId::kBase, {}, 0, DeviceId::kSpan),
};
static_assert(Dbgmcu::kBase == chip::kDebugUnit.base && Dbgmcu::kSpan == chip::kDebugUnit.size);
static_assert(DeviceId::kBase == chip::kDeviceId.base && DeviceId::kSpan == chip::kDeviceId.size);
constexpr std::size_t kPeripheralCount = sizeof kPeripherals / sizeof kPeripherals[0];

std::string name_in(const RegisterBlock& b, std::uint32_t offset) {
    RegisterView v;
    return b.view(offset, v) ? v.name : "";
}

// Register names in a block the model lacks: those of a modelled block of
// the same layout, or of a layout listed here; "" elsewhere.
std::string dma_layout(std::uint32_t offset) {
    static const char* const kFlags[] = {"LISR", "HISR", "LIFCR", "HIFCR"};
    static const char* const kStream[] = {"CR", "NDTR", "PAR", "M0AR", "M1AR", "FCR"};
    if (offset < 0x10) return kFlags[offset / 4];
    const std::uint32_t stream = (offset - 0x10) / 0x18, word = (offset - 0x10) % 0x18 / 4;
    return stream < 8 ? "S" + std::to_string(stream) + kStream[word] : "";
}

// The chip's peripherals that the model lacks, in the register windows: an
// access reads as the block's reset state would (zero) and takes writes, and
// is reported. Addresses in neither table are the chip's reserved space,
// where it takes a bus fault.
struct Absent {
    const char* name;
    std::uint32_t base;
    std::uint32_t size;
    const char* like = nullptr;   // a modelled peripheral of the same registers
    std::string (*layout)(std::uint32_t offset) = nullptr;
};
const Absent kAbsent[] = {
    {"TIM6", 0x40001000, kSlot, "TIM2"},   {"TIM7", 0x40001400, kSlot, "TIM2"},
    {"TIM12", 0x40001800, kSlot, "TIM2"},  {"TIM13", 0x40001C00, kSlot, "TIM2"},
    {"TIM14", 0x40002000, kSlot, "TIM2"},  {"RTC", 0x40002800, kSlot, nullptr},
    {"WWDG", 0x40002C00, kSlot, nullptr},        {"IWDG", 0x40003000, kSlot, nullptr},
    {"I2S2ext", 0x40003400, kSlot, nullptr},     {"SPI2", 0x40003800, kSlot, nullptr},
    {"SPI3", 0x40003C00, kSlot, nullptr},        {"I2S3ext", 0x40004000, kSlot, nullptr},
    {"USART2", 0x40004400, kSlot, "USART3"}, {"UART4", 0x40004C00, kSlot, "USART3"},
    {"UART5", 0x40005000, kSlot, "USART3"},  {"I2C1", 0x40005400, kSlot, nullptr},
    {"I2C2", 0x40005800, kSlot, nullptr},        {"I2C3", 0x40005C00, kSlot, nullptr},
    {"CAN1", 0x40006400, kSlot, nullptr},        {"CAN2", 0x40006800, kSlot, nullptr},
    {"DAC", 0x40007400, kSlot, nullptr},         {"TIM1", 0x40010000, kSlot, "TIM2"},
    {"TIM8", 0x40010400, kSlot, "TIM2"},   {"USART1", 0x40011000, kSlot, "USART3"},
    {"USART6", 0x40011400, kSlot, "USART3"}, {"SDIO", 0x40012C00, kSlot, nullptr},
    {"SPI1", 0x40013000, kSlot, nullptr},        {"SYSCFG", 0x40013800, kSlot, nullptr},
    {"EXTI", 0x40013C00, kSlot, nullptr},        {"TIM9", 0x40014000, kSlot, "TIM2"},
    {"TIM10", 0x40014400, kSlot, "TIM2"},  {"TIM11", 0x40014800, kSlot, "TIM2"},
    {"GPIOF", 0x40021400, kSlot, "GPIOA"},   {"GPIOG", 0x40021800, kSlot, "GPIOA"},
    {"GPIOI", 0x40022000, kSlot, "GPIOA"},   {"CRC", 0x40023000, kSlot, nullptr},
    {"BKPSRAM", 0x40024000, 0x1000, nullptr},    {"DMA1", 0x40026000, kSlot, nullptr, dma_layout},
    {"DMA2", 0x40026400, kSlot, nullptr, dma_layout},     {"ETH", 0x40028000, 0x1400, nullptr},
    {"OTG_HS", 0x40040000, 0x40000, nullptr},
    // The core's system space.
    {"SCnSCB", 0xE000E000, 0x10, nullptr},   // ICTR, ACTLR
    {"MPU", 0xE000ED90, 0x2C, nullptr},
    {"CoreDebug", 0xE000EDF0, 0x10, nullptr},
};
constexpr std::size_t kAbsentCount = sizeof kAbsent / sizeof kAbsent[0];

// Address decoding: one byte per 256-byte page of peripheral space and per
// word of system space names the row there: a peripheral, or past
// kPeripheralCount one of the chip's the model lacks.
constexpr unsigned kPageBits = 8;   // the converters sit 0x100 apart
constexpr std::uint8_t kNoRow = 0xFF;
static_assert(kPeripheralCount + kAbsentCount < kNoRow);

}  // namespace

struct Board::Impl final : GapSink {
    explicit Impl(BoardConfig c)
        : config(std::move(c)), pins(clock), models(clock, tree, pins, config.crystal_fitted, kPeripherals) {
        pages.fill(kNoRow);
        words.fill(kNoRow);
        for (std::size_t r = 0; r < kPeripheralCount; ++r) {
            const Peripheral& p = kPeripherals[r];
            blocks[r] = &models.made(r);
            // Rows that share a line share its level too (the converters').
            const bool known = std::any_of(lines.begin(), lines.end(), [&](const Line& l) { return l.irq == p.irq; });
            if (p.level && !known) lines.push_back(Line{p.irq, p.level, blocks[r]});
            decode(p.base, p.size, r);
        }
        chip_slots_end = clock.slot_count();
        exceptions = &models.of<Exceptions>("NVIC");
        rcc = &models.of<Rcc>("RCC");
        scb = &models.of<Scb>("SCB");
        converters = &models.of<AdcCommon>("ADC_COMMON");
        for (std::size_t k = 0; k < kAbsentCount; ++k) decode(kAbsent[k].base, kAbsent[k].size, kPeripheralCount + k);
        attach_sinks();

        connect();
    }

    void decode(std::uint32_t base, std::uint32_t size, std::size_t row) {
        if (base - chip::kPeripherals.base < chip::kPeripherals.size) {
            for (std::uint32_t a = base; a < base + size; a += 1u << kPageBits)
                pages[(a - chip::kPeripherals.base) >> kPageBits] = static_cast<std::uint8_t>(row);
        } else if (base - chip::kSystem.base < chip::kSystem.size) {
            for (std::uint32_t a = base; a < base + size; a += 4) words[(a - chip::kSystem.base) / 4] = static_cast<std::uint8_t>(row);
        } else {
            apart.push_back(static_cast<std::uint8_t>(row));
        }
    }

    void attach_sinks() {
        for (RegisterBlock* b : blocks) b->report_gaps(this);
    }

    // --- what the model does not cover ------------------------------------------

    // From a block, during the access the bus is making: kept until the bus
    // has the rest of what it reports.
    void gap(const RegisterBlock&, std::uint32_t offset, Gap g, std::uint32_t fields) override {
        if (gap_met) return;   // the first one an access meets
        gap_met = true;
        met = Met{g, offset, fields};
    }

    // The access that met a gap, reported once per place; false where the
    // board is strict, and the access then fails as a bus error would.
    bool report(Gap g, const std::string& peripheral, std::string reg, std::string fields, std::uint32_t address,
                unsigned size, bool write, std::uint32_t value) {
        gap_met = false;
        if (!reporting) return true;
        const std::uint32_t pc = locate ? locate() : 0;
        if (seen.insert({static_cast<int>(g), address, write, pc}).second) {
            gaps.push_back(UnmodelledAccess{g, write, size, address, value, peripheral, std::move(reg), std::move(fields),
                                            pc, clock.now()});
            if (gap_observer) gap_observer(gaps.back());
        }
        return !config.strict;
    }

    // A gap a modelled block met during an access at `address`.
    bool report_met(const Peripheral& p, std::uint32_t address, unsigned size, bool write, std::uint32_t value) {
        RegisterBlock& b = block(p);
        const std::uint32_t offset = met.offset;
        std::string fields = met.gap == Gap::field ? b.field_names(offset, met.fields) : "";
        return report(met.gap, p.name, name_in(b, offset), std::move(fields), address, size, write, value);
    }

    // A write to a peripheral whose clock is off.
    bool report_gated(const Peripheral& p, std::uint32_t address, unsigned size, bool write, std::uint32_t value) {
        const std::string enable =
            "RCC " + name_in(*rcc, p.enable_register) + " " + rcc->field_names(p.enable_register, p.enable_mask);
        return report(Gap::gated, p.name, name_in(block(p), (address & ~3u) - p.block_base), enable, address, size,
                      write, value);
    }

    // An access to one of the chip's peripherals that the model lacks.
    bool report_absent(const Absent& a, std::uint32_t address, unsigned size, bool write, std::uint32_t value) {
        const std::uint32_t offset = (address & ~3u) - a.base;
        std::string reg = a.layout ? a.layout(offset) : a.like ? name_in(models.of_name(a.like), offset) : "";
        return report(Gap::peripheral, a.name, std::move(reg), "", address, size, write, value);
    }

    // Connections between the models, and to what the front end asked to see.
    void connect();

    // What one model hands another, and what the board watches, one row
    // each (kConnections, after the class).
    struct Connection {
        const char* what;
        void (*make)(Impl&);
    };
    static const Connection kConnections[];

    void watch_analogue() {
        if (!analogue_observer) {
            converters->on_sample = nullptr;
            return;
        }
        converters->on_sample = [this](int pa_pin, Tick at, double volts) {
            analogue_observer(PinName{'A', pa_pin}, at, volts);
        };
    }

    // The chip from power-up, at the present tick: every model walks its
    // rows back to their reset values and drops its state, the chip's events
    // are dropped, the output pins let go.
    void power_on_reset() {
        for (SimClock::Slot s = chip_slots_begin; s < chip_slots_end; ++s) clock.cancel(s);
        tree = ClockTree{};
        clock.set_hclk(tree.hclk_hz);
        for (std::size_t r = 0; r < kPeripheralCount; ++r)
            if (std::find(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(r), blocks[r]) == blocks.begin() + static_cast<std::ptrdiff_t>(r))
                blocks[r]->reset();   // a block behind two windows once
        apply_gates();
        if (interrupt_observer) interrupt_observer(kNoException);
        update_all_lines();
        for (const char port : {'A', 'B', 'C', 'D', 'E', 'H'})
            for (int n = 0; n < 16; ++n) {
                const PinName pin{port, n};
                if (models.wired(pin)) continue;   // the serial wires
                if (pins.level(pin)) pins.set(pin, clock.now(), false);
            }
    }

    // Blocks that hold their state while unclocked learn of their gate.
    void apply_gates() {
        for (const Peripheral& p : kPeripherals)
            if (p.gated) p.gated(block(p), clocked(p));
    }

    bool clocked(const Peripheral& p) const {
        return p.enable_mask == 0 || (rcc->peek(p.enable_register) & p.enable_mask) != 0;
    }

    void update_line(const Peripheral& p, const RegisterBlock& b) {
        if (p.level) exceptions->set_line(p.irq, p.level(b));
    }

    // After every event: each line once, however many windows share it.
    void update_all_lines() {
        for (const Line& l : lines) exceptions->set_line(l.irq, l.level(*l.block));
    }

    // The model behind a row, looked up once at power-up.
    RegisterBlock& block(const Peripheral& p) { return *blocks[static_cast<std::size_t>(&p - kPeripherals)]; }

    // The row whose window holds `address`, or null; `absent` tells of one
    // of the chip's blocks that the model lacks.
    const Peripheral* resolve(std::uint32_t address, const Absent*& absent) const {
        std::uint8_t row = kNoRow;
        if (address - chip::kPeripherals.base < chip::kPeripherals.size) row = pages[(address - chip::kPeripherals.base) >> kPageBits];
        else if (address - chip::kSystem.base < chip::kSystem.size) row = words[(address - chip::kSystem.base) / 4];
        else
            for (const std::uint8_t r : apart)
                if (address - kPeripherals[r].base < kPeripherals[r].size) row = r;
        if (row == kNoRow) return nullptr;
        if (row >= kPeripheralCount) {
            const Absent& a = kAbsent[row - kPeripheralCount];
            if (address - a.base < a.size) absent = &a;
            return nullptr;
        }
        const Peripheral& p = kPeripherals[row];
        return address - p.base < p.size ? &p : nullptr;
    }

    void record(std::uint32_t address, unsigned size, std::uint32_t value, bool write) {
        if (recording) accesses.push_back(Access{clock.now(), address, size, value, write});
    }

    BoardConfig config;
    SimClock clock;
    ClockTree tree;
    Pins pins;
    Models models;   // the rows' models; the chip is what they make
    Exceptions* exceptions = nullptr;   // the models the board itself reaches
    Rcc* rcc = nullptr;
    Scb* scb = nullptr;
    AdcCommon* converters = nullptr;
    SimClock::Slot chip_slots_begin = 0, chip_slots_end = 0;   // the events the chip's models own
    std::function<void(PinName, Tick, double)> analogue_observer;
    std::array<std::uint8_t, (chip::kPeripherals.size >> kPageBits)> pages{};
    std::array<std::uint8_t, chip::kSystem.size / 4> words{};
    std::vector<std::uint8_t> apart;   // rows outside both spaces, looked through in turn
    std::array<RegisterBlock*, kPeripheralCount> blocks{};
    struct Line {
        int irq;
        bool (*level)(const RegisterBlock&);
        const RegisterBlock* block;
    };
    std::vector<Line> lines;   // one row's model for each interrupt line
    bool recording = false;
    std::vector<Access> accesses;
    std::function<void(int)> interrupt_observer;

    struct Met {
        Gap gap;
        std::uint32_t offset;
        std::uint32_t fields;
    };
    bool gap_met = false;   // a block met a gap in the access under way
    Met met{};
    bool reporting = true;
    std::function<std::uint32_t()> locate;
    std::set<std::tuple<int, std::uint32_t, bool, std::uint32_t>> seen;   // places reported
    std::vector<UnmodelledAccess> gaps;
    std::function<void(const UnmodelledAccess&)> gap_observer;
};

const Board::Impl::Connection Board::Impl::kConnections[] = {
    {"TIM5's channel 1 into the converters' external trigger",
     [](Impl& i) {
         i.models.of<Timer>("TIM5").cc1_output.add(
             [&i](Tick at, bool rising) { i.converters->external_edge(kExtselTim5Cc1, at, rising); });
     }},
    {"RCC's clocks into the models that count on them (the timers)",
     [](Impl& i) {
         i.rcc->on_clocks_changed([&i] {
             for (const Peripheral& p : kPeripherals)
                 if (p.retime) p.retime(i.block(p));
         });
     }},
    {"RCC's enable registers into every block's clock gate",
     [](Impl& i) { i.rcc->on_written([&i] { i.apply_gates(); }); }},
    {"after every event: the interrupt lines, and the pins' levels",
     [](Impl& i) {
         i.clock.set_observer([&i] {
             i.update_all_lines();
             i.pins.settle();
         });
     }},
};

void Board::Impl::connect() {
    for (const Connection& c : kConnections) c.make(*this);
    watch_analogue();
    exceptions->watch(interrupt_observer);
    apply_gates();
}

Board::Board(BoardConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}
Board::~Board() = default;

BusResult Board::read(std::uint32_t address, unsigned size) {
    if ((size != 1 && size != 2 && size != 4) || (address & (size - 1)) != 0) return {false, 0};
    const Absent* absent = nullptr;
    const Peripheral* p = impl_->resolve(address, absent);
    if (!p) {
        // A block the model lacks changes nothing: the read is quiet.
        if (absent && impl_->report_absent(*absent, address, size, false, 0)) return {true, 0, true};
        return {false, 0};
    }
    std::uint32_t value = 0;
    bool changes = true;
    RegisterBlock& block = impl_->block(*p);
    if (impl_->clocked(*p)) {
        const std::uint32_t offset = (address & ~3u) - p->block_base;
        const unsigned shift = 8 * (address & 3u);
        changes = !block.read_quietly(offset, value);
        if (changes) value = block.read(offset);
        value >>= shift;
        if (size < 4) value &= (1u << (8 * size)) - 1;
        if (impl_->gap_met && !impl_->report_met(*p, address, size, false, value)) {
            changing_accesses_ += changes;   // refused after its side effect
            return {false, 0};
        }
    }   // unclocked it reads 0, as the chip's does: start-up code asks a converter so before its clock is on
    impl_->record(address, size, value, false);
    // A read that changed nothing leaves the line as the last access or event set it.
    if (changes) {
        ++changing_accesses_;
        impl_->update_line(*p, block);
    }
    return {true, value, !changes};
}

BusResult Board::write_access(std::uint32_t address, unsigned size, std::uint32_t value) {
    if ((size != 1 && size != 2 && size != 4) || (address & (size - 1)) != 0) return {false, 0};
    const Absent* absent = nullptr;
    const Peripheral* p = impl_->resolve(address, absent);
    if (!p) {
        if (absent && impl_->report_absent(*absent, address, size, true, value)) return {true, 0, true};
        return {false, 0};
    }
    impl_->record(address, size, value, true);
    RegisterBlock& block = impl_->block(*p);
    if (!impl_->clocked(*p)) {
        ++changing_accesses_;
        const bool ok = impl_->report_gated(*p, address, size, true, value);
        impl_->update_line(*p, block);
        return {ok, 0, false};
    }
    const std::uint32_t offset = (address & ~3u) - p->block_base;
    const unsigned shift = 8 * (address & 3u);
    const std::uint32_t lane = size == 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1) << shift;
    // A write that changes nothing leaves the line as it was, too.
    if (block.write_quietly(offset, value << shift, lane)) return {true, 0, true};
    ++changing_accesses_;
    if (size == 4) block.write(offset, value);
    else block.write_part(offset, value << shift, lane);
    const bool ok = !impl_->gap_met || impl_->report_met(*p, address, size, true, value);
    impl_->update_line(*p, block);
    return {ok, 0, false};
}

bool Board::quiet_now(std::uint32_t address, unsigned size, bool write, std::uint32_t& value) {
    if ((size != 1 && size != 2 && size != 4) || (address & (size - 1)) != 0) return false;
    const Absent* absent = nullptr;
    const Peripheral* p = impl_->resolve(address, absent);
    if (!p || !impl_->clocked(*p)) return false;
    RegisterBlock& block = impl_->block(*p);
    const std::uint32_t offset = (address & ~3u) - p->block_base;
    const unsigned shift = 8 * (address & 3u);
    if (write) {
        const std::uint32_t lane = size == 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1) << shift;
        return block.write_quietly(offset, value << shift, lane);
    }
    std::uint32_t word = 0;
    if (!block.read_quietly(offset, word)) return false;
    word >>= shift;
    value = size < 4 ? word & ((1u << (8 * size)) - 1) : word;
    return true;
}

void Board::record_worked_out(const Access& access) {
    if (impl_->recording) impl_->accesses.push_back(access);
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

Exceptions& Board::exceptions() { return *impl_->exceptions; }

Pins& Board::pins() { return impl_->pins; }
const Pins& Board::pins() const { return impl_->pins; }

void Board::on_analogue_sample(std::function<void(PinName, Tick, double)> sampled) {
    impl_->analogue_observer = std::move(sampled);
    impl_->watch_analogue();
}

void Board::on_interrupt_state(std::function<void(int)> changed) {
    impl_->interrupt_observer = std::move(changed);
    impl_->exceptions->watch(impl_->interrupt_observer);
}

// Which pin carries what is the bench's; the converters' pins are the chip's.
void Board::set_voltage(PinName pin, Signal signal) {
    if (pin.port != 'A' || pin.number < 0 || pin.number > 7)
        throw std::invalid_argument("no analogue input modelled on P" + std::string(1, pin.port) +
                                    std::to_string(pin.number) + " (the converters' inputs here are PA0 to PA7)");
    impl_->converters->set_signal(pin.number, std::move(signal));   // a power-on reset keeps it
}

void Board::record_accesses(bool on) { impl_->recording = on; }
bool Board::recording_accesses() const { return impl_->recording; }
const std::vector<Access>& Board::accesses() const { return impl_->accesses; }

Scb& Board::scb() { return *impl_->scb; }

namespace {
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}
}  // namespace

std::optional<PeripheralView> Board::peripheral(std::string_view name) const {
    for (const Peripheral& p : kPeripherals) {
        if (!same_name(name, p.name)) continue;
        const RegisterBlock& b = *impl_->blocks[static_cast<std::size_t>(&p - kPeripherals)];
        PeripheralView v{p.name, p.base, impl_->clocked(p), {}};
        for (std::uint32_t a = p.base; a < p.base + p.size; a += 4) {
            RegisterView r;
            if (b.view(a - p.block_base, r)) v.registers.push_back({r, b.peek(a - p.block_base)});
        }
        return v;
    }
    return std::nullopt;
}

std::vector<std::string> Board::peripheral_names() {
    std::vector<std::string> names;
    for (const Peripheral& p : kPeripherals) names.emplace_back(p.name);
    return names;
}

RegisterBlock* Board::find_model(std::string_view name, const void* type) {
    for (std::size_t r = 0; r < kPeripheralCount; ++r)
        if (name == kPeripherals[r].name && kPeripherals[r].type == type) return impl_->blocks[r];
    return nullptr;
}

bool Board::lacks(std::string_view name) {
    return std::any_of(std::begin(kAbsent), std::end(kAbsent), [&](const Absent& a) { return same_name(name, a.name); });
}

const std::vector<UnmodelledAccess>& Board::unmodelled() const { return impl_->gaps; }
void Board::on_unmodelled(std::function<void(const UnmodelledAccess&)> observer) { impl_->gap_observer = std::move(observer); }
void Board::locate_accesses(std::function<std::uint32_t()> pc) { impl_->locate = std::move(pc); }
void Board::report_unmodelled(bool on) { impl_->reporting = on; }

void Board::power_on_reset() { impl_->power_on_reset(); }

}  // namespace board

namespace board {

std::string describe(const UnmodelledAccess& a) {
    char where[96];
    const std::uint32_t offset = a.address & 0x3FFu;
    if (!a.reg.empty()) std::snprintf(where, sizeof where, "%s %s", a.peripheral.c_str(), a.reg.c_str());
    else std::snprintf(where, sizeof where, "%s+0x%03x", a.peripheral.c_str(), offset);
    char access[192];
    if (a.write)
        std::snprintf(access, sizeof access, "%u-byte write of 0x%0*x to %s (0x%08x)", a.size, 2 * static_cast<int>(a.size),
                      a.value, where, a.address);
    else
        std::snprintf(access, sizeof access, "%u-byte read of %s (0x%08x), which gave 0x%0*x", a.size, where, a.address,
                      2 * static_cast<int>(a.size), a.value);
    std::string text = access;
    switch (a.gap) {
        case Gap::peripheral:
            text += ": the model lacks " + a.peripheral + ", which reads as at reset and takes writes";
            break;
        case Gap::reserved:
            text += ": no register there in the model";
            text += a.write ? ", the write is lost" : ", which reads 0";
            break;
        case Gap::field:
            text += ": the model stores " + a.fields + " but does nothing with it";
            break;
        case Gap::gated:
            text += " while its clock is off (" + a.fields + " clear): the write is lost";
            break;
    }
    return text;
}

}  // namespace board
