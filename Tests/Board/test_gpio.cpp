// GPIO ports: reset state, the set/reset register that moves the LEDs, and
// the levels output pins carry, as the board's pins report them.
#include <gtest/gtest.h>

#include "board/board.h"
#include "board/gpio.h"
#include "bus.h"
#include "pin_watch.h"

using namespace board;
using namespace board_test;

namespace {

constexpr std::uint32_t MODER = REG_OFFSET(GPIO_TypeDef, MODER), OSPEEDR = REG_OFFSET(GPIO_TypeDef, OSPEEDR),
                        PUPDR = REG_OFFSET(GPIO_TypeDef, PUPDR), IDR = REG_OFFSET(GPIO_TypeDef, IDR),
                        ODR = REG_OFFSET(GPIO_TypeDef, ODR), BSRR = REG_OFFSET(GPIO_TypeDef, BSRR),
                        LCKR = REG_OFFSET(GPIO_TypeDef, LCKR), AFRH = REG_OFFSET(GPIO_TypeDef, AFR[1]);

// A port's registers need its AHB1 clock, so each test calls this before it touches a port. Bits 0
// to 4 and bit 7 of the mask are the ports named below.
Board& clocked_ports(Board& b) {
    set_bits(b, RCC_AHB1ENR, 0x9F);   // A..E and H
    return b;
}

// MODER, OSPEEDR and PUPDR hold two bits per pin, with pin 15 at the top. Port A's MODER of
// 0xA8000000 thus reads 10, 10, 10 for PA15, PA14 and PA13, which is alternate mode, and port B's
// 0x280 is the same for PB3 and PB4.
TEST(Gpio, PortsComeOutOfResetWithTheDebugPinsInAlternateMode) {
    Board b;
    clocked_ports(b);
    struct {
        std::uint32_t address, value;
    } const cases[] = {
        {GPIOA_BASE + MODER, 0xA8000000}, {GPIOA_BASE + OSPEEDR, 0x0C000000}, {GPIOA_BASE + PUPDR, 0x64000000},
        {GPIOB_BASE + MODER, 0x00000280}, {GPIOB_BASE + OSPEEDR, 0x000000C0}, {GPIOB_BASE + PUPDR, 0x00000100},
        {GPIOD_BASE + MODER, 0},          {GPIOD_BASE + ODR, 0},              {GPIOH_BASE + MODER, 0},
        {GPIOA_BASE + IDR, 0x0000A000},   // PA13 and PA15 pulled up, PA14 pulled down
    };
    for (const auto& c : cases) EXPECT_EQ(rd(b, c.address), c.value) << std::hex << c.address;
}

// The low half of BSRR sets pins and the high half resets them; pins with no bit written keep
// their state. From 0xC000, writing 0x80000000 resets pin 15 and leaves 0x4000. Each case gets a
// new board, so no level carries over.
TEST(Gpio, BsrrDrivesPinsAndReadsZero) {
    struct {
        const char* what;
        std::uint16_t odr_before;
        std::uint32_t bsrr;
        std::uint16_t odr_after;
    } const cases[] = {
        {"LD6 on", 0x0000, 0x00008000, 0x8000},
        {"LD6 off, LD5 kept", 0xC000, 0x80000000, 0x4000},
        {"LEDs off at set-up", 0xF00F, 0xF0000000, 0x000F},
        {"set and reset of one pin: set wins", 0x0000, 0x40004000, 0x4000},
        {"nothing written", 0x1234, 0x00000000, 0x1234},
        {"all high", 0x0000, 0x0000FFFF, 0xFFFF},
    };
    for (const auto& c : cases) {
        Board b;
        clocked_ports(b);
        wr(b, GPIOD_BASE + MODER, 0x55000000);   // PD12..PD15 outputs
        wr(b, GPIOD_BASE + ODR, c.odr_before);
        wr(b, GPIOD_BASE + BSRR, c.bsrr);
        EXPECT_EQ(rd(b, GPIOD_BASE + ODR), c.odr_after) << c.what;
        EXPECT_EQ(rd(b, GPIOD_BASE + BSRR), 0u) << c.what;
        for (int pin = 12; pin <= 15; ++pin)
            EXPECT_EQ(b.pins().level({'D', pin}), ((c.odr_after >> pin) & 1) != 0) << c.what << ", PD" << pin;
        // In the last case ODR bit 0 is 1, yet PD0 stays low: ODR reaches a pin only when MODER
        // makes it an output.
        EXPECT_FALSE(b.pins().level({'D', 0})) << c.what << ": PD0 is an input";
    }
}

// Narrow stores act on just the bits they cover. 0x4000 stored at BSRR + 2 is bit 30 of the word,
// the reset bit of pin 14, so 0xF000 becomes 0xB000.
TEST(Gpio, HalfWordStoreToTheUpperBsrrHalfResetsPins) {
    Board b;
    clocked_ports(b);
    wr(b, GPIOD_BASE + ODR, 0xF000);
    ASSERT_TRUE(b.write(GPIOD_BASE + BSRR + 2, 2, 0x4000));   // reset PD14 only
    EXPECT_EQ(rd(b, GPIOD_BASE + ODR), 0xB000u);
    ASSERT_TRUE(b.write(GPIOD_BASE + BSRR, 1, 0x01));         // set PD0
    EXPECT_EQ(rd(b, GPIOD_BASE + ODR), 0xB001u);
    EXPECT_EQ(b.read(GPIOD_BASE + ODR + 1, 1).value, 0xB0u);
}

TEST(Gpio, PinListenersGetEachLevelChangeOfAnOutputWithItsTick) {
    Board b;
    clocked_ports(b);
    // Must be declared after the board: its destructor unregisters the listener from the board's
    // pins, which have to be alive still.
    PinWatch w(b);
    b.advance_to(500);
    wr(b, GPIOD_BASE + BSRR, 1u << 15);   // ODR set while PD15 is still an input: no level yet
    b.advance_to(1000);
    wr(b, GPIOD_BASE + MODER, 1u << 30);  // now an output: it carries the high level
    b.advance_to(5000);
    wr(b, GPIOD_BASE + BSRR, 1u << 15);   // already high: no change
    b.advance_to(6000);
    wr(b, GPIOD_BASE + BSRR, 1u << 31);
    wr(b, GPIOA_BASE + ODR, 0xFFFF);      // port A has no outputs
    // Four writes touch ODR or BSRR and one touches MODER, but only two of the five change a level
    // that a pin carries.
    EXPECT_EQ(w.seen, (std::vector<PinChange>{{'D', 15, 1000, true}, {'D', 15, 6000, false}}));
    // A port or pin number the board does not have throws instead of reading as low.
    EXPECT_THROW(b.pins().level({'F', 0}), std::invalid_argument);
    EXPECT_THROW(b.pins().level({'D', 16}), std::invalid_argument);
}

TEST(Gpio, ConfigurationOfLockedPinsIsFrozenUntilReset) {
    Board b;
    clocked_ports(b);
    const std::uint32_t pins = 0x0C00;   // PC10, PC11 after their AF7 set-up
    wr(b, GPIOC_BASE + MODER, 0x00A00000);
    wr(b, GPIOC_BASE + AFRH, 0x00007700);
    // The lock takes three writes with the same pin mask and bit 16 set, clear, then set again.
    // The read that follows shows bit 16 set once the lock holds.
    wr(b, GPIOC_BASE + LCKR, 0x10000 | pins);
    wr(b, GPIOC_BASE + LCKR, pins);
    wr(b, GPIOC_BASE + LCKR, 0x10000 | pins);
    EXPECT_EQ(rd(b, GPIOC_BASE + LCKR), 0x10000 | pins);
    // This would also clear the mode fields of PC10 and PC11, bits 20 to 23. The lock keeps them
    // at 0xA while the fields of PC0 and PC1 take the new value, which gives 0x00A00005.
    wr(b, GPIOC_BASE + MODER, 0x00000005);    // PC10/11 kept, PC0 and PC1 still free
    wr(b, GPIOC_BASE + AFRH, 0x00000000);
    EXPECT_EQ(rd(b, GPIOC_BASE + MODER), 0x00A00005u);
    EXPECT_EQ(rd(b, GPIOC_BASE + AFRH), 0x00007700u);
}

TEST(Gpio, BrokenLockSequenceLocksNothing) {
    Board b;
    clocked_ports(b);
    wr(b, GPIOD_BASE + LCKR, 0x10000 | 0x8000);
    wr(b, GPIOD_BASE + LCKR, 0x4000);             // other pins: sequence broken
    wr(b, GPIOD_BASE + LCKR, 0x10000 | 0x8000);
    EXPECT_EQ(rd(b, GPIOD_BASE + LCKR) & 0x10000, 0u);
    // Sets the modes of PD12 to PD15, which include both pins named in the broken sequence, so a
    // lock on either would show in the value read back.
    wr(b, GPIOD_BASE + MODER, 0x55000000);
    EXPECT_EQ(rd(b, GPIOD_BASE + MODER), 0x55000000u);
}

}  // namespace
