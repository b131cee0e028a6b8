// Serial port set-up: frame bits, the baud-rate divisor from the live bus
// clock, and what LL_USART_Init leaves alone.
#include "recording_bus.h"
#include "stm32f4xx_ll_rcc.h"
#include "stm32f4xx_ll_usart.h"

namespace platform_test {
namespace {

// RCC state after the 168 MHz clock set-up: PCLK1 42 MHz, PCLK2 84 MHz.
void preset_168mhz_clock_tree() {
    bus().preset(&RCC->PLLCFGR, 0x24405408u);
    // The low byte names the PLL twice, as the clock switch and as its status, because plain
    // memory does not update the status by itself. The APB1 prescaler is 4 and the APB2 one 2,
    // which gives 42 and 84 MHz from 168.
    bus().preset(&RCC->CFGR, 0x0000940Au);
}

LL_USART_InitTypeDef line_8n1(std::uint32_t baud, std::uint32_t oversampling = LL_USART_OVERSAMPLING_16) {
    LL_USART_InitTypeDef init{};
    init.BaudRate = baud;
    init.DataWidth = LL_USART_DATAWIDTH_8B;
    init.StopBits = LL_USART_STOPBITS_1;
    init.Parity = LL_USART_PARITY_NONE;
    init.TransferDirection = LL_USART_DIRECTION_TX_RX;
    init.HardwareFlowControl = LL_USART_HWCONTROL_NONE;
    init.OverSampling = oversampling;
    return init;
}

// Checked at compile time, without the bus: 0x2D is 45, while rounding 45.57 to the nearest would
// give 46.
static_assert(__LL_USART_DIV_SAMPLING16(42000000, 921600) == 0x002D);

struct BaudCase {
    const char* name;
    bool fast_clocks;  // 168 MHz tree, else reset state (16 MHz everywhere)
    bool on_apb2;      // USART1, else USART3
    std::uint32_t baud;
    std::uint32_t oversampling;
    // Expected register value: the mantissa from bit 4 up, the fraction below it in sixteenths, or
    // in eighths with eightfold oversampling.
    std::uint32_t brr;
};

const BaudCase kBaudCases[] = {
    // 42 MHz / 921600 = 45.57 ideally; the hundredths are cut to 284, so 2 + 13/16.
    {"Usart3At921600Gives0x2DNot0x2E", true, false, 921600, LL_USART_OVERSAMPLING_16, 0x002D},
    // 22.786: cut to 22.78 -> 12/16, where the nearest sixteenth would be 13.
    {"Usart3At115200CutsBeforeRounding", true, false, 115200, LL_USART_OVERSAMPLING_16, 0x016C},
    {"Usart1RunsFromPclk2", true, true, 115200, LL_USART_OVERSAMPLING_16, 0x02D9},
    // 36.97: the fraction rounds to 16/16 and carries into the mantissa.
    {"FractionOfSixteenCarries", true, false, 71000, LL_USART_OVERSAMPLING_16, 0x0250},
    {"EightTimesOversampling", true, false, 921600, LL_USART_OVERSAMPLING_8, 0x0056},
    // 102.94: the fraction rounds to 8/8, carries, and bit 3 stays clear.
    {"EightTimesFractionOfEightCarries", true, false, 51000, LL_USART_OVERSAMPLING_8, 0x0670},
    {"ResetClockTreeGivesHsiDivisor", false, false, 9600, LL_USART_OVERSAMPLING_16, 0x0683},
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const BaudCase& c, std::ostream* os) { *os << c.name; }

// Deriving from PlatformTest empties the bus before each case, so a clock tree preset by one case
// cannot reach the next.
class BaudRateDivisor : public PlatformTest, public ::testing::WithParamInterface<BaudCase> {};

TEST_P(BaudRateDivisor, BrrFollowsTheBusClockOfTheUsart) {
    const BaudCase& c = GetParam();
    // Otherwise RCC stays all zero, and a zero CFGR selects the undivided 16 MHz internal
    // oscillator.
    if (c.fast_clocks) preset_168mhz_clock_tree();
    USART_TypeDef* usart = c.on_apb2 ? USART1 : USART3;
    const LL_USART_InitTypeDef init = line_8n1(c.baud, c.oversampling);
    EXPECT_EQ(LL_USART_Init(usart, &init), SUCCESS);
    EXPECT_EQ(bus().peek(&usart->BRR), c.brr);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Usart, BaudRateDivisor, ::testing::ValuesIn(kBaudCases),
                         [](const auto& info) { return std::string(info.param.name); });

using UsartInit = PlatformTest;

TEST_F(UsartInit, RecorderLineSettingsFromReset) {
    preset_168mhz_clock_tree();
    const LL_USART_InitTypeDef init = line_8n1(921600);
    EXPECT_EQ(LL_USART_Init(USART3, &init), SUCCESS);
    LL_USART_ConfigAsyncMode(USART3);
    // Enabling comes last because LL_USART_Init refuses a USART that is already enabled.
    LL_USART_Enable(USART3);
    // 0x2000 is the enable bit, 0x8 the transmitter and 0x4 the receiver; eight data bits, no
    // parity and sixteenfold oversampling are all coded 0.
    EXPECT_EQ(bus().peek(&USART3->CR1), 0x200Cu);
    EXPECT_EQ(bus().peek(&USART3->CR2), 0u);
    EXPECT_EQ(bus().peek(&USART3->CR3), 0u);
    EXPECT_EQ(bus().peek(&USART3->BRR), 0x002Du);
}

TEST_F(UsartInit, OnlyTheFrameFieldsChange) {
    preset_168mhz_clock_tree();
    // The frame fields start at settings opposite to 8N1, so each must be cleared; RXNEIE, LBDIE
    // and EIE are interrupt enables in the same registers that must survive.
    bus().preset(&USART3->CR1, USART_CR1_M | USART_CR1_PCE | USART_CR1_PS | USART_CR1_OVER8 | USART_CR1_RXNEIE);
    bus().preset(&USART3->CR2, USART_CR2_STOP_1 | USART_CR2_LBDIE);
    bus().preset(&USART3->CR3, USART_CR3_RTSE | USART_CR3_CTSE | USART_CR3_EIE);
    const LL_USART_InitTypeDef init = line_8n1(921600);
    LL_USART_Init(USART3, &init);
    EXPECT_EQ(bus().peek(&USART3->CR1), USART_CR1_RXNEIE | USART_CR1_TE | USART_CR1_RE);
    EXPECT_EQ(bus().peek(&USART3->CR2), USART_CR2_LBDIE);
    EXPECT_EQ(bus().peek(&USART3->CR3), USART_CR3_EIE);
}

TEST_F(UsartInit, WritesNothingWhileTheUsartIsEnabled) {
    preset_168mhz_clock_tree();
    bus().preset(&USART3->CR1, USART_CR1_UE | USART_CR1_M);
    bus().preset(&USART3->BRR, 0x1234u);
    const LL_USART_InitTypeDef init = line_8n1(921600);
    EXPECT_EQ(LL_USART_Init(USART3, &init), ERROR);
    // Reads are allowed, since the enable bit has to be looked at; M staying set and BRR keeping
    // its mark follow from there being no write.
    EXPECT_TRUE(bus().writes().empty());
    EXPECT_EQ(bus().peek(&USART3->BRR), 0x1234u);
}

TEST_F(UsartInit, ZeroBaudRateLeavesBrrAndReportsError) {
    preset_168mhz_clock_tree();
    bus().preset(&USART3->BRR, 0x1234u);
    const LL_USART_InitTypeDef init = line_8n1(0);
    // Unlike the refusal of an enabled USART, this ERROR comes with the control registers already
    // written, so a caller cannot take it to mean that nothing changed.
    EXPECT_EQ(LL_USART_Init(USART3, &init), ERROR);
    EXPECT_TRUE(bus().written(&USART3->CR1));
    EXPECT_TRUE(bus().written(&USART3->CR2));
    EXPECT_TRUE(bus().written(&USART3->CR3));
    EXPECT_FALSE(bus().written(&USART3->BRR));
}

TEST_F(UsartInit, AsyncModeClearsLinClockSmartcardIrdaAndHalfDuplexOnly) {
    // The stop bits here and EIE below are the neighbours that must stay; every other preset bit
    // selects a mode that asynchronous operation excludes.
    bus().preset(&USART3->CR2, USART_CR2_LINEN | USART_CR2_CLKEN | USART_CR2_STOP_1);
    bus().preset(&USART3->CR3, USART_CR3_SCEN | USART_CR3_IREN | USART_CR3_HDSEL | USART_CR3_EIE);
    LL_USART_ConfigAsyncMode(USART3);
    EXPECT_EQ(bus().peek(&USART3->CR2), USART_CR2_STOP_1);
    EXPECT_EQ(bus().peek(&USART3->CR3), USART_CR3_EIE);
}

}  // namespace
}  // namespace platform_test
