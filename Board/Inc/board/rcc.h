// Reset and clock control at 0x40023800: oscillators that take time to
// start, a PLL that locks only from a configuration the chip accepts, a
// system clock switch that follows SW only once the chosen source is ready,
// and the bus dividers. Every change is folded into the board's ClockTree.
//
// Start-up times (from the moment the enable bit is written):
//   HSE   0.5 ms, and only with the crystal fitted and HSEBYP clear
//   PLL   100 us lock, from a ready source with PLLM 2..63, a VCO input of
//         0.95..2.1 MHz, PLLN 50..432 and a VCO output of 100..432 MHz
//   HSI   4 us; LSI at once; LSE never (no 32 kHz crystal on the board)
//   SWS   16 HCLK cycles after SW selects a ready source, or as soon as the
//         selected source becomes ready
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "board/clock_tree.h"
#include "board/register_table.h"
#include "board/sim_clock.h"

namespace board {

// The enable bit or bits that clock a peripheral; mask 0: always clocked.
struct ClockGate {
    std::uint32_t reg = 0;
    std::uint32_t mask = 0;
};

class Rcc final : public TableBlock<Rcc> {
public:
    // Offsets from 0x40023800.
    static constexpr std::uint32_t kCr = 0x00, kPllcfgr = 0x04, kCfgr = 0x08, kCir = 0x0C,
                                   kAhb1rstr = 0x10, kAhb2rstr = 0x14, kAhb3rstr = 0x18,
                                   kApb1rstr = 0x20, kApb2rstr = 0x24, kAhb1enr = 0x30,
                                   kAhb2enr = 0x34, kAhb3enr = 0x38, kApb1enr = 0x40,
                                   kApb2enr = 0x44, kAhb1lpenr = 0x50, kAhb2lpenr = 0x54,
                                   kAhb3lpenr = 0x58, kApb1lpenr = 0x60, kApb2lpenr = 0x64,
                                   kBdcr = 0x70, kCsr = 0x74, kSscgr = 0x80, kPlli2scfgr = 0x84;
    static constexpr std::uint32_t kSpan = 0x88;

    // The fields, each once; the rows list them with their register. The
    // clock security system, the I2S PLL, the clock outputs and the RTC's
    // clock are not modelled: their fields are stored and reported when set.
    using A = FieldAccess;
    static constexpr Field kHsiOn{"HSION", 0, 1, A::rw}, kHsiRdy{"HSIRDY", 1, 1, A::ro}, kHseOn{"HSEON", 16, 1, A::rw},
        kHseRdy{"HSERDY", 17, 1, A::ro}, kHseByp{"HSEBYP", 18, 1, A::rw}, kCssOn = unmodelled({"CSSON", 19, 1, A::rw}),
        kPllOn{"PLLON", 24, 1, A::rw}, kPllRdy{"PLLRDY", 25, 1, A::ro};
    static constexpr Field kCrFields[] = {kHsiOn,  kHsiRdy, {"HSITRIM", 3, 5, A::rw}, {"HSICAL", 8, 8, A::ro},
                                          kHseOn,  kHseRdy, kHseByp,                  kCssOn,
                                          kPllOn,  kPllRdy, unmodelled({"PLLI2SON", 26, 1, A::rw}),
                                          {"PLLI2SRDY", 27, 1, A::ro}};
    static constexpr Field kPllM{"PLLM", 0, 6, A::rw}, kPllN{"PLLN", 6, 9, A::rw}, kPllP{"PLLP", 16, 2, A::rw},
        kPllSrc{"PLLSRC", 22, 1, A::rw};
    static constexpr Field kPllcfgrFields[] = {kPllM, kPllN, kPllP, kPllSrc, {"PLLQ", 24, 4, A::rw}};
    static constexpr Field kSw{"SW", 0, 2, A::rw}, kSws{"SWS", 2, 2, A::ro}, kHpre{"HPRE", 4, 4, A::rw},
        kPpre1{"PPRE1", 10, 3, A::rw}, kPpre2{"PPRE2", 13, 3, A::rw};
    static constexpr Field kCfgrFields[] = {kSw,    kSws,   kHpre, kPpre1, kPpre2,
                                            unmodelled({"RTCPRE", 16, 5, A::rw}),
                                            unmodelled({"MCO1", 21, 2, A::rw}),
                                            unmodelled({"I2SSRC", 23, 1, A::rw}),
                                            unmodelled({"MCO1PRE", 24, 3, A::rw}),
                                            unmodelled({"MCO2PRE", 27, 3, A::rw}),
                                            unmodelled({"MCO2", 30, 2, A::rw})};
    // The peripheral resets: held in reset, a peripheral goes back to its
    // reset state on the chip; the model does not, and reports the bit.
    static constexpr Field kApb1rstrFields[] = {
        unmodelled({"TIM2RST", 0, 1, A::rw}), unmodelled({"TIM3RST", 1, 1, A::rw}), unmodelled({"TIM4RST", 2, 1, A::rw}),
        unmodelled({"TIM5RST", 3, 1, A::rw}), unmodelled({"TIM6RST", 4, 1, A::rw}), unmodelled({"TIM7RST", 5, 1, A::rw}),
        unmodelled({"TIM12RST", 6, 1, A::rw}), unmodelled({"TIM13RST", 7, 1, A::rw}), unmodelled({"TIM14RST", 8, 1, A::rw}),
        unmodelled({"WWDGRST", 11, 1, A::rw}), unmodelled({"SPI2RST", 14, 1, A::rw}), unmodelled({"SPI3RST", 15, 1, A::rw}),
        unmodelled({"USART2RST", 17, 1, A::rw}), unmodelled({"USART3RST", 18, 1, A::rw}), unmodelled({"UART4RST", 19, 1, A::rw}),
        unmodelled({"UART5RST", 20, 1, A::rw}), unmodelled({"I2C1RST", 21, 1, A::rw}), unmodelled({"I2C2RST", 22, 1, A::rw}),
        unmodelled({"I2C3RST", 23, 1, A::rw}), unmodelled({"CAN1RST", 25, 1, A::rw}), unmodelled({"CAN2RST", 26, 1, A::rw}),
        unmodelled({"PWRRST", 28, 1, A::rw}), unmodelled({"DACRST", 29, 1, A::rw})};
    static constexpr Field kApb2rstrFields[] = {
        unmodelled({"TIM1RST", 0, 1, A::rw}), unmodelled({"TIM8RST", 1, 1, A::rw}), unmodelled({"USART1RST", 4, 1, A::rw}),
        unmodelled({"USART6RST", 5, 1, A::rw}), unmodelled({"ADCRST", 8, 1, A::rw}), unmodelled({"SDIORST", 11, 1, A::rw}),
        unmodelled({"SPI1RST", 12, 1, A::rw}), unmodelled({"SYSCFGRST", 14, 1, A::rw}), unmodelled({"TIM9RST", 16, 1, A::rw}),
        unmodelled({"TIM10RST", 17, 1, A::rw}), unmodelled({"TIM11RST", 18, 1, A::rw})};
    // The clock enables, named as the chip names them: a peripheral the
    // model lacks is reported when used, not when its clock is turned on.
    static constexpr Field kAhb1enrFields[] = {
        {"GPIOAEN", 0, 1, A::rw},      {"GPIOBEN", 1, 1, A::rw},      {"GPIOCEN", 2, 1, A::rw},
        {"GPIODEN", 3, 1, A::rw},      {"GPIOEEN", 4, 1, A::rw},      {"GPIOFEN", 5, 1, A::rw},
        {"GPIOGEN", 6, 1, A::rw},      {"GPIOHEN", 7, 1, A::rw},      {"GPIOIEN", 8, 1, A::rw},
        {"CRCEN", 12, 1, A::rw},       {"BKPSRAMEN", 18, 1, A::rw},   {"CCMDATARAMEN", 20, 1, A::rw},
        {"DMA1EN", 21, 1, A::rw},      {"DMA2EN", 22, 1, A::rw},      {"ETHMACEN", 25, 1, A::rw},
        {"ETHMACTXEN", 26, 1, A::rw},  {"ETHMACRXEN", 27, 1, A::rw},  {"ETHMACPTPEN", 28, 1, A::rw},
        {"OTGHSEN", 29, 1, A::rw},     {"OTGHSULPIEN", 30, 1, A::rw}};
    static constexpr Field kApb1enrFields[] = {
        {"TIM2EN", 0, 1, A::rw},   {"TIM3EN", 1, 1, A::rw},   {"TIM4EN", 2, 1, A::rw},   {"TIM5EN", 3, 1, A::rw},
        {"TIM6EN", 4, 1, A::rw},   {"TIM7EN", 5, 1, A::rw},   {"TIM12EN", 6, 1, A::rw},  {"TIM13EN", 7, 1, A::rw},
        {"TIM14EN", 8, 1, A::rw},  {"WWDGEN", 11, 1, A::rw},  {"SPI2EN", 14, 1, A::rw},  {"SPI3EN", 15, 1, A::rw},
        {"USART2EN", 17, 1, A::rw}, {"USART3EN", 18, 1, A::rw}, {"UART4EN", 19, 1, A::rw}, {"UART5EN", 20, 1, A::rw},
        {"I2C1EN", 21, 1, A::rw},  {"I2C2EN", 22, 1, A::rw},  {"I2C3EN", 23, 1, A::rw},  {"CAN1EN", 25, 1, A::rw},
        {"CAN2EN", 26, 1, A::rw},  {"PWREN", 28, 1, A::rw},   {"DACEN", 29, 1, A::rw}};
    static constexpr Field kApb2enrFields[] = {
        {"TIM1EN", 0, 1, A::rw},   {"TIM8EN", 1, 1, A::rw},    {"USART1EN", 4, 1, A::rw}, {"USART6EN", 5, 1, A::rw},
        {"ADC1EN", 8, 1, A::rw},   {"ADC2EN", 9, 1, A::rw},    {"ADC3EN", 10, 1, A::rw},  {"SDIOEN", 11, 1, A::rw},
        {"SPI1EN", 12, 1, A::rw},  {"SYSCFGEN", 14, 1, A::rw}, {"TIM9EN", 16, 1, A::rw},  {"TIM10EN", 17, 1, A::rw},
        {"TIM11EN", 18, 1, A::rw}};

    // The ready interrupts: no flag is ever raised, so neither is the line;
    // an enable set is reported. The clear bits act on flags that stay 0.
    static constexpr Field kCirFields[] = {
        {"LSIRDYF", 0, 1, A::ro},    {"LSERDYF", 1, 1, A::ro},   {"HSIRDYF", 2, 1, A::ro},
        {"HSERDYF", 3, 1, A::ro},    {"PLLRDYF", 4, 1, A::ro},   {"PLLI2SRDYF", 5, 1, A::ro},
        {"CSSF", 7, 1, A::ro},       unmodelled({"LSIRDYIE", 8, 1, A::rw}), unmodelled({"LSERDYIE", 9, 1, A::rw}),
        unmodelled({"HSIRDYIE", 10, 1, A::rw}), unmodelled({"HSERDYIE", 11, 1, A::rw}),
        unmodelled({"PLLRDYIE", 12, 1, A::rw}), unmodelled({"PLLI2SRDYIE", 13, 1, A::rw}),
        {"LSIRDYC", 16, 1, A::set},  {"LSERDYC", 17, 1, A::set}, {"HSIRDYC", 18, 1, A::set},
        {"HSERDYC", 19, 1, A::set},  {"PLLRDYC", 20, 1, A::set}, {"PLLI2SRDYC", 21, 1, A::set},
        {"CSSC", 23, 1, A::set}};
    static constexpr Field kAhb1rstrFields[] = {
        unmodelled({"GPIOARST", 0, 1, A::rw}), unmodelled({"GPIOBRST", 1, 1, A::rw}), unmodelled({"GPIOCRST", 2, 1, A::rw}),
        unmodelled({"GPIODRST", 3, 1, A::rw}), unmodelled({"GPIOERST", 4, 1, A::rw}), unmodelled({"GPIOFRST", 5, 1, A::rw}),
        unmodelled({"GPIOGRST", 6, 1, A::rw}), unmodelled({"GPIOHRST", 7, 1, A::rw}), unmodelled({"GPIOIRST", 8, 1, A::rw}),
        unmodelled({"CRCRST", 12, 1, A::rw}),  unmodelled({"DMA1RST", 21, 1, A::rw}), unmodelled({"DMA2RST", 22, 1, A::rw}),
        unmodelled({"ETHMACRST", 25, 1, A::rw}), unmodelled({"OTGHSRST", 29, 1, A::rw})};
    static constexpr Field kAhb2rstrFields[] = {unmodelled({"DCMIRST", 0, 1, A::rw}), unmodelled({"CRYPRST", 4, 1, A::rw}),
                                                unmodelled({"HASHRST", 5, 1, A::rw}), unmodelled({"RNGRST", 6, 1, A::rw}),
                                                unmodelled({"OTGFSRST", 7, 1, A::rw})};
    static constexpr Field kAhb3rstrFields[] = {unmodelled({"FSMCRST", 0, 1, A::rw})};
    static constexpr Field kAhb2enrFields[] = {{"DCMIEN", 0, 1, A::rw}, {"CRYPEN", 4, 1, A::rw}, {"HASHEN", 5, 1, A::rw},
                                               {"RNGEN", 6, 1, A::rw},  {"OTGFSEN", 7, 1, A::rw}};
    static constexpr Field kAhb3enrFields[] = {{"FSMCEN", 0, 1, A::rw}};
    // The clocks kept in sleep mode: the model's core sleeps with every
    // clock running, so clearing one is reported.
    static constexpr Field kAhb1lpenrFields[] = {
        unmodelled({"GPIOALPEN", 0, 1, A::rw}),   unmodelled({"GPIOBLPEN", 1, 1, A::rw}),
        unmodelled({"GPIOCLPEN", 2, 1, A::rw}),   unmodelled({"GPIODLPEN", 3, 1, A::rw}),
        unmodelled({"GPIOELPEN", 4, 1, A::rw}),   unmodelled({"GPIOFLPEN", 5, 1, A::rw}),
        unmodelled({"GPIOGLPEN", 6, 1, A::rw}),   unmodelled({"GPIOHLPEN", 7, 1, A::rw}),
        unmodelled({"GPIOILPEN", 8, 1, A::rw}),   unmodelled({"CRCLPEN", 12, 1, A::rw}),
        unmodelled({"FLITFLPEN", 15, 1, A::rw}),  unmodelled({"SRAM1LPEN", 16, 1, A::rw}),
        unmodelled({"SRAM2LPEN", 17, 1, A::rw}),  unmodelled({"BKPSRAMLPEN", 18, 1, A::rw}),
        unmodelled({"DMA1LPEN", 21, 1, A::rw}),   unmodelled({"DMA2LPEN", 22, 1, A::rw}),
        unmodelled({"ETHMACLPEN", 25, 1, A::rw}), unmodelled({"ETHMACTXLPEN", 26, 1, A::rw}),
        unmodelled({"ETHMACRXLPEN", 27, 1, A::rw}), unmodelled({"ETHMACPTPLPEN", 28, 1, A::rw}),
        unmodelled({"OTGHSLPEN", 29, 1, A::rw}),  unmodelled({"OTGHSULPILPEN", 30, 1, A::rw})};
    static constexpr Field kAhb2lpenrFields[] = {
        unmodelled({"DCMILPEN", 0, 1, A::rw}), unmodelled({"CRYPLPEN", 4, 1, A::rw}), unmodelled({"HASHLPEN", 5, 1, A::rw}),
        unmodelled({"RNGLPEN", 6, 1, A::rw}),  unmodelled({"OTGFSLPEN", 7, 1, A::rw})};
    static constexpr Field kAhb3lpenrFields[] = {unmodelled({"FSMCLPEN", 0, 1, A::rw})};
    static constexpr Field kApb1lpenrFields[] = {
        unmodelled({"TIM2LPEN", 0, 1, A::rw}),   unmodelled({"TIM3LPEN", 1, 1, A::rw}),
        unmodelled({"TIM4LPEN", 2, 1, A::rw}),   unmodelled({"TIM5LPEN", 3, 1, A::rw}),
        unmodelled({"TIM6LPEN", 4, 1, A::rw}),   unmodelled({"TIM7LPEN", 5, 1, A::rw}),
        unmodelled({"TIM12LPEN", 6, 1, A::rw}),  unmodelled({"TIM13LPEN", 7, 1, A::rw}),
        unmodelled({"TIM14LPEN", 8, 1, A::rw}),  unmodelled({"WWDGLPEN", 11, 1, A::rw}),
        unmodelled({"SPI2LPEN", 14, 1, A::rw}),  unmodelled({"SPI3LPEN", 15, 1, A::rw}),
        unmodelled({"USART2LPEN", 17, 1, A::rw}), unmodelled({"USART3LPEN", 18, 1, A::rw}),
        unmodelled({"UART4LPEN", 19, 1, A::rw}), unmodelled({"UART5LPEN", 20, 1, A::rw}),
        unmodelled({"I2C1LPEN", 21, 1, A::rw}),  unmodelled({"I2C2LPEN", 22, 1, A::rw}),
        unmodelled({"I2C3LPEN", 23, 1, A::rw}),  unmodelled({"CAN1LPEN", 25, 1, A::rw}),
        unmodelled({"CAN2LPEN", 26, 1, A::rw}),  unmodelled({"PWRLPEN", 28, 1, A::rw}),
        unmodelled({"DACLPEN", 29, 1, A::rw})};
    static constexpr Field kApb2lpenrFields[] = {
        unmodelled({"TIM1LPEN", 0, 1, A::rw}),   unmodelled({"TIM8LPEN", 1, 1, A::rw}),
        unmodelled({"USART1LPEN", 4, 1, A::rw}), unmodelled({"USART6LPEN", 5, 1, A::rw}),
        unmodelled({"ADC1LPEN", 8, 1, A::rw}),   unmodelled({"ADC2LPEN", 9, 1, A::rw}),
        unmodelled({"ADC3LPEN", 10, 1, A::rw}),  unmodelled({"SDIOLPEN", 11, 1, A::rw}),
        unmodelled({"SPI1LPEN", 12, 1, A::rw}),  unmodelled({"SYSCFGLPEN", 14, 1, A::rw}),
        unmodelled({"TIM9LPEN", 16, 1, A::rw}),  unmodelled({"TIM10LPEN", 17, 1, A::rw}),
        unmodelled({"TIM11LPEN", 18, 1, A::rw})};
    // The backup domain: no 32 kHz crystal, so LSERDY never sets; the RTC
    // and the domain's reset are not modelled.
    static constexpr Field kBdcrFields[] = {{"LSEON", 0, 1, A::rw},
                                            {"LSERDY", 1, 1, A::ro},
                                            {"LSEBYP", 2, 1, A::rw},
                                            unmodelled({"RTCSEL", 8, 2, A::rw}),
                                            unmodelled({"RTCEN", 15, 1, A::rw}),
                                            unmodelled({"BDRST", 16, 1, A::rw})};
    // The reset flags say a power-on reset (with the pin and the brown-out
    // detector's), whatever reset the board took last.
    static constexpr Field kLsiOn{"LSION", 0, 1, A::rw}, kLsiRdy{"LSIRDY", 1, 1, A::ro}, kRmvf{"RMVF", 24, 1, A::set};
    static constexpr Field kCsrFields[] = {kLsiOn,
                                           kLsiRdy,
                                           kRmvf,
                                           {"BORRSTF", 25, 1, A::ro},
                                           {"PINRSTF", 26, 1, A::ro},
                                           {"PORRSTF", 27, 1, A::ro},
                                           {"SFTRSTF", 28, 1, A::ro},
                                           {"IWDGRSTF", 29, 1, A::ro},
                                           {"WWDGRSTF", 30, 1, A::ro},
                                           {"LPWRRSTF", 31, 1, A::ro}};
    // Spread spectrum and the I2S PLL are not modelled.
    static constexpr Field kSscgrFields[] = {unmodelled({"MODPER", 0, 13, A::rw}), unmodelled({"INCSTEP", 13, 15, A::rw}),
                                             unmodelled({"SPREADSEL", 30, 1, A::rw}), unmodelled({"SSCGEN", 31, 1, A::rw})};
    static constexpr Field kPlli2scfgrFields[] = {unmodelled({"PLLI2SN", 6, 9, A::rw}), unmodelled({"PLLI2SR", 28, 3, A::rw})};

    // A peripheral's clock by its enable's name ("TIM2EN"), found when
    // compiled; enable("ADC1EN", "ADC2EN") is clocked by either.
    static consteval ClockGate enable(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
        ClockGate g = enable_bit(a);
        for (const std::string_view n : {b, c}) {
            if (n.empty()) continue;
            const ClockGate more = enable_bit(n);
            if (more.reg != g.reg) throw "the enables of one gate sit in one register";
            g.mask |= more.mask;
        }
        return g;
    }

    static constexpr std::uint32_t kHsiHz = 16000000;
    static constexpr std::uint32_t kHseHz = 8000000;   // the board's crystal
    static constexpr double kHsiStartup = 4e-6;
    static constexpr double kHseStartup = 0.5e-3;
    static constexpr double kPllLock = 100e-6;
    static constexpr Tick kSwitchCycles = 16;

    Rcc(SimClock& clock, ClockTree& tree, bool crystal_fitted);
    // The registers as at power-up, its start-ups dropped; the tree is the
    // board's to reset first.
    void reset() override;

    void write(std::uint32_t offset, std::uint32_t value) override;

    // A register's content; reads have no side effects here. Kept inline:
    // the board reads the enable registers on every access.
    std::uint32_t peek(std::uint32_t offset) const override { return offset < kSpan ? regs_[offset / 4] : 0; }

    // Called after the ClockTree changed (the board re-times its peripherals).
    void on_clocks_changed(std::function<void()> f) { clocks_changed_ = std::move(f); }
    // Called after every register write (the board applies the clock gates).
    void on_written(std::function<void()> f) { written_ = std::move(f); }

    // The PLL's VCO and P output from the PLLCFGR contents and a source
    // frequency; 0 when the configuration is outside what the PLL locks to.
    static std::uint32_t pll_output_hz(std::uint32_t pllcfgr, std::uint32_t source_hz);

private:
    static consteval ClockGate enable_bit(std::string_view name) {
        struct Enables {
            std::uint32_t reg;
            std::span<const Field> fields;
        };
        const Enables all[] = {{kAhb1enr, kAhb1enrFields}, {kAhb2enr, kAhb2enrFields}, {kAhb3enr, kAhb3enrFields},
                               {kApb1enr, kApb1enrFields}, {kApb2enr, kApb2enrFields}};
        for (const Enables& e : all)
            for (const Field& f : e.fields)
                if (std::string_view(f.name) == name) return ClockGate{e.reg, f.mask()};
        throw "no enable of that name";
    }
    static const Row kRegisters[];
    std::uint32_t& reg(std::uint32_t offset) { return regs_[offset / 4]; }
    void cr_written(std::uint32_t, std::uint32_t old, std::uint32_t);
    void pllcfgr_written(std::uint32_t, std::uint32_t old, std::uint32_t);
    void cfgr_written(std::uint32_t, std::uint32_t, std::uint32_t);
    void csr_written(std::uint32_t, std::uint32_t, std::uint32_t value);
    bool set(std::uint32_t offset, std::uint32_t bits) const { return (peek(offset) & bits) == bits; }
    Tick ticks_for(double seconds) const;
    std::uint32_t sysclk_source() const { return kSws.of(peek(kCfgr)); }
    bool source_ready(std::uint32_t sw) const;
    bool pll_locks() const;
    void update_pll();
    void update_switch();
    void update_tree();

    SimClock& clock_;
    ClockTree& tree_;
    bool crystal_fitted_;
    std::array<std::uint32_t, kSpan / 4> regs_{};
    SimClock::Slot hsi_slot_, hse_slot_, pll_slot_, switch_slot_;
    std::function<void()> clocks_changed_;
    std::function<void()> written_;
};

}  // namespace board
