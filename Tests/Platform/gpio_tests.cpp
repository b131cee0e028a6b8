// Pin configuration: which fields LL_GPIO_Init writes for each kind of pin.
#include "recording_bus.h"
#include "stm32f4xx_ll_gpio.h"

namespace platform_test {
namespace {

using GpioInit = PlatformTest;

TEST_F(GpioInit, SerialPinsGetAf7InTheHighAlternateRegister) {
    // Each pin has a four-bit field and AFR[1] starts at pin 8, so 0xF0 fills the field of pin 9,
    // right beside the two being set.
    bus().preset(&GPIOC->AFR[1], 0x000000F0u);  // pin 9 keeps its function
    LL_GPIO_InitTypeDef init{};
    init.Pin = LL_GPIO_PIN_10 | LL_GPIO_PIN_11;
    init.Mode = LL_GPIO_MODE_ALTERNATE;
    init.Speed = LL_GPIO_SPEED_FREQ_VERY_HIGH;
    init.OutputType = LL_GPIO_OUTPUT_PUSHPULL;
    init.Pull = LL_GPIO_PULL_NO;
    init.Alternate = LL_GPIO_AF_7;
    EXPECT_EQ(LL_GPIO_Init(GPIOC, &init), SUCCESS);

    // Mode and speed take two bits per pin, so pins 10 and 11 own bits 20 to 23: mode 2 twice
    // gives 0xA, speed 3 twice gives 0xF.
    EXPECT_EQ(bus().peek(&GPIOC->MODER), 0x00A00000u);
    EXPECT_EQ(bus().peek(&GPIOC->OSPEEDR), 0x00F00000u);
    EXPECT_EQ(bus().peek(&GPIOC->AFR[1]), 0x000077F0u);
    // Push-pull and no pull are both coded 0, which an empty bus reads back anyway, so only the
    // log can show that these registers were written.
    EXPECT_TRUE(bus().written(&GPIOC->OTYPER));
    EXPECT_TRUE(bus().written(&GPIOC->PUPDR));
    EXPECT_FALSE(bus().touched(&GPIOC->AFR[0]));
    EXPECT_FALSE(bus().touched(&GPIOC->ODR));
    EXPECT_FALSE(bus().touched(&GPIOC->BSRR));
}

TEST_F(GpioInit, InputPinKeepsItsSpeedAndOutputType) {
    // PB3's reset speed is very high; PB2's fields carry marks that must stay.
    bus().preset(&GPIOB->OSPEEDR, 0x000000C0u | (2u << 4));
    bus().preset(&GPIOB->OTYPER, 1u << 2);
    // Pin 2 starts as analog, code 3 in bits 4 and 5, so the input code 0 has to clear it; 0x280
    // is pins 3 and 4 in alternate mode.
    bus().preset(&GPIOB->MODER, 0x00000280u | (3u << 4));
    bus().preset(&GPIOB->PUPDR, 0x00000100u | (1u << 4));
    LL_GPIO_InitTypeDef init{};
    init.Pin = LL_GPIO_PIN_2;
    init.Mode = LL_GPIO_MODE_INPUT;
    init.Pull = LL_GPIO_PULL_NO;
    LL_GPIO_Init(GPIOB, &init);

    EXPECT_EQ(bus().peek(&GPIOB->MODER), 0x00000280u);
    EXPECT_EQ(bus().peek(&GPIOB->PUPDR), 0x00000100u);
    // touched counts reads too, so even a read-modify-write that puts the same value back would
    // fail here.
    EXPECT_FALSE(bus().touched(&GPIOB->OSPEEDR));
    EXPECT_FALSE(bus().touched(&GPIOB->OTYPER));
    EXPECT_FALSE(bus().touched(&GPIOB->AFR[0]));
}

TEST_F(GpioInit, AnalogPinWritesOnlyPullAndMode) {
    LL_GPIO_InitTypeDef init{};
    init.Pin = LL_GPIO_PIN_1;
    init.Mode = LL_GPIO_MODE_ANALOG;
    init.Pull = LL_GPIO_PULL_NO;
    LL_GPIO_Init(GPIOA, &init);

    EXPECT_EQ(bus().peek(&GPIOA->MODER), 0x0000000Cu);
    for (const Access& a : bus().writes()) {
        EXPECT_TRUE(a.address == address_of(&GPIOA->MODER) || a.address == address_of(&GPIOA->PUPDR));
    }
}

TEST_F(GpioInit, LedOutputsArePushPullLowSpeedAndLeaveTheLevelAlone) {
    // Pins 12 to 15 start at top speed and open-drain, so the zeros expected below prove that
    // their fields were cleared.
    bus().preset(&GPIOD->OSPEEDR, 0xFF000000u);
    bus().preset(&GPIOD->OTYPER, 0x0000F000u);
    LL_GPIO_InitTypeDef init{};
    init.Pin = 0xF000u;
    init.Mode = LL_GPIO_MODE_OUTPUT;
    init.Speed = LL_GPIO_SPEED_FREQ_LOW;
    init.OutputType = LL_GPIO_OUTPUT_PUSHPULL;
    init.Pull = LL_GPIO_PULL_NO;
    LL_GPIO_Init(GPIOD, &init);

    EXPECT_EQ(bus().peek(&GPIOD->MODER), 0x55000000u);
    EXPECT_EQ(bus().peek(&GPIOD->OSPEEDR), 0u);
    EXPECT_EQ(bus().peek(&GPIOD->OTYPER), 0u);
    EXPECT_FALSE(bus().touched(&GPIOD->ODR));
    EXPECT_FALSE(bus().touched(&GPIOD->BSRR));
}

TEST_F(GpioInit, ResetOutputPinIsOneWriteOfTheResetHalf) {
    LL_GPIO_ResetOutputPin(GPIOD, 0xF000u);
    // The upper half of BSRR resets pins, hence 0xF000 shifted up by 16; comparing the whole log
    // also rules out a read before the write.
    const std::vector<Access> expected = {write_of(&GPIOD->BSRR, 0xF0000000u)};
    EXPECT_EQ(bus().log(), expected);
}

}  // namespace
}  // namespace platform_test
