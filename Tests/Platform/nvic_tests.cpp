// Interrupt controller: priority grouping, encoding, priority bytes and
// enable bits.
#include "recording_bus.h"
#include "stm32f4xx.h"

namespace platform_test {
namespace {

struct EncodeCase {
    std::uint32_t group;
    std::uint32_t encoded;  // of pre-emption 0b0110 and sub-priority 0b1011
};

TEST(NvicEncodePriority, SplitsTheFourBitsAsEachGroupingSays) {
    // Groups 0..3: 4 pre-emption bits; 4: 3 + 1; 5: 2 + 2; 6: 1 + 3; 7: 0 + 4.
    const EncodeCase cases[] = {{0, 0x6}, {1, 0x6}, {2, 0x6}, {3, 0x6},
                                {4, 0xD}, {5, 0xB}, {6, 0x3}, {7, 0xB}};
    for (const EncodeCase& c : cases) {
        EXPECT_EQ(NVIC_EncodePriority(c.group, 0x6, 0xB), c.encoded) << "group " << c.group;
        EXPECT_EQ(NVIC_EncodePriority(c.group, 0, 0), 0u) << "group " << c.group;
        std::uint32_t preempt = 99, sub = 99;
        NVIC_DecodePriority(c.encoded, c.group, &preempt, &sub);
        EXPECT_EQ(NVIC_EncodePriority(c.group, preempt, sub), c.encoded) << "group " << c.group;
    }
    // Only the low three bits name the group.
    EXPECT_EQ(NVIC_EncodePriority(0xF, 0x6, 0xB), 0xBu);
}

using NvicRegisters = PlatformTest;

TEST_F(NvicRegisters, GroupingWritesTheKeyAndKeepsTheOtherBits) {
    // The key field reads back as 0xFA05; the endianness bit must survive.
    bus().preset(&SCB->AIRCR, 0xFA058300u);
    NVIC_SetPriorityGrouping(7);
    const std::vector<Access> expected = {read_of(&SCB->AIRCR, 0xFA058300u), write_of(&SCB->AIRCR, 0x05FA8700u)};
    EXPECT_EQ(bus().log(), expected);
    EXPECT_EQ(NVIC_GetPriorityGrouping(), 7u);
}

TEST_F(NvicRegisters, PriorityIsOneByteInTheUpperNibble) {
    bus().preset(NVIC_BASE + 0x324u, 0xAAAAAAAAu);  // IP[36..39]
    NVIC_SetPriority(USART3_IRQn, 5);
    const std::vector<Access> expected = {write_of(&NVIC->IP[39], 0x50u, 1)};
    EXPECT_EQ(bus().log(), expected);
    EXPECT_EQ(bus().peek(NVIC_BASE + 0x324u), 0x50AAAAAAu);
    EXPECT_EQ(NVIC_GetPriority(USART3_IRQn), 5u);
}

TEST_F(NvicRegisters, CoreExceptionPriorityGoesToTheSystemHandlerBytes) {
    NVIC_SetPriority(SysTick_IRQn, 15);
    NVIC_SetPriority(MemoryManagement_IRQn, 1);
    const std::vector<Access> expected = {write_of(&SCB->SHP[11], 0xF0u, 1), write_of(&SCB->SHP[0], 0x10u, 1)};
    EXPECT_EQ(bus().log(), expected);
    EXPECT_EQ(bus().peek(SCB_BASE + 0x20u), 0xF0000000u);  // SHPR3, SysTick in the top byte
}

TEST_F(NvicRegisters, EnableIsASingleWriteOfOneBit) {
    NVIC_EnableIRQ(ADC_IRQn);
    NVIC_EnableIRQ(USART3_IRQn);
    NVIC_EnableIRQ(SysTick_IRQn);  // no enable bit for a core exception
    const std::vector<Access> expected = {write_of(&NVIC->ISER[0], 1u << 18), write_of(&NVIC->ISER[1], 1u << 7)};
    EXPECT_EQ(bus().log(), expected);
}

TEST_F(NvicRegisters, DisablePendAndClearUseTheirOwnRegisters) {
    NVIC_DisableIRQ(TIM5_IRQn);
    NVIC_SetPendingIRQ(FPU_IRQn);
    NVIC_ClearPendingIRQ(ADC_IRQn);
    const std::vector<Access> expected = {write_of(&NVIC->ICER[1], 1u << 18), write_of(&NVIC->ISPR[2], 1u << 17),
                                          write_of(&NVIC->ICPR[0], 1u << 18)};
    EXPECT_EQ(bus().log(), expected);
}

}  // namespace
}  // namespace platform_test
