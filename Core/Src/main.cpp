// Configuration and main flow. Everything after the set-up happens in the
// two interrupt handlers; the loop only clears the converters' overrun flags.
#include "main.h"

#include <string.h>

// At 8401 timer ticks of 84 MHz per sample, the 32768 records fill in about 3.28 seconds.
char Results[65536];
// Static storage starts it at 0. The power-up recording relies on that, since no command byte has
// set the index yet.
int ResultsPointer;

static void MX_GPIO_Init(void);
static void MX_USART3_UART_Init(void);
static void MX_ADC1_Init(void);
static void MX_ADC2_Init(void);
static void MX_TIM5_Init(void);

int main(void) {
    LL_APB2_GRP1_EnableClock(LL_APB2_GRP1_PERIPH_SYSCFG);
    // The PWR registers ignore writes until this clock runs, and SystemClock_Config sets the
    // voltage scale there.
    LL_APB1_GRP1_EnableClock(LL_APB1_GRP1_PERIPH_PWR);

    // Comes before the peripheral set-up, which reads the grouping back to encode its interrupt
    // priorities.
    NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_0);

    // The USART set-up derives its baud divider from the bus clock in force at that moment, so the
    // final clocks must already be running.
    SystemClock_Config();

    MX_GPIO_Init();
    MX_USART3_UART_Init();
    MX_ADC1_Init();
    MX_ADC2_Init();
    MX_TIM5_Init();

    LL_ADC_Enable(ADC1);
    LL_ADC_Enable(ADC2);
    // ADC1 alone raises the interrupt. Both converters start together with equal sampling times,
    // so ADC2's result is ready for the same handler call.
    LL_ADC_EnableIT_EOCS(ADC1);
    // MX_TIM5_Init leaves the channel off; it is switched on here, while the counter still stands.
    LL_TIM_CC_EnableChannel(TIM5, LL_TIM_CHANNEL_CH1);
    LL_USART_Enable(USART3);
    // USART3's interrupt is already open in the NVIC, but this is its first enabled source: from
    // here on a command byte can act.
    LL_USART_EnableIT_RXNE(USART3);
    // Last: the sampling clock starts the power-up recording.
    LL_TIM_EnableCounter(TIM5);

    while (1) {
        for (int j = 0; j < 100; j++) {
        }
        // The status flags are cleared by writing 0 and left alone by writing 1, so flags read as
        // set are written back as 1. With EOCS set, an overrun blocks further regular conversions
        // until OVR is cleared.
        ADC1->SR = ADC1->SR & ~ADC_SR_OVR;
        ADC2->SR = ADC2->SR & ~ADC_SR_OVR;
    }
}

// 168 MHz from the 8 MHz crystal: PLL M 8, N 336, P 2; APB1 42 MHz, APB2 84 MHz.
void SystemClock_Config(void) {
    // Wait states go up before the clock does: at 16 MHz five are merely slow, while at 168 MHz
    // fewer would make flash reads fail. The read-back loop confirms the new value is in force.
    LL_FLASH_SetLatency(LL_FLASH_LATENCY_5);
    while (LL_FLASH_GetLatency() != LL_FLASH_LATENCY_5) {
    }
    LL_PWR_SetRegulVoltageScaling(LL_PWR_REGU_VOLTAGE_SCALE1);
    LL_RCC_HSE_Enable();
    // There is no timeout. If the crystal does not start, the program stays here on the internal
    // oscillator, before any LED or serial set-up.
    while (LL_RCC_HSE_IsReady() != 1) {
    }
    // The PLL accepts new factors only while it is off. 8 MHz / 8 gives 1 MHz, times 336 gives 336
    // MHz, and / 2 gives 168 MHz.
    LL_RCC_PLL_ConfigDomain_SYS(LL_RCC_PLLSOURCE_HSE, LL_RCC_PLLM_DIV_8, 336, LL_RCC_PLLP_DIV_2);
    LL_RCC_PLL_Enable();
    while (LL_RCC_PLL_IsReady() != 1) {
    }
    // Dividers before the switch, so no bus ever runs above its limit.
    LL_RCC_SetAHBPrescaler(LL_RCC_SYSCLK_DIV_1);
    // With an APB1 divider other than 1 the timers on that bus run at twice its clock, so TIM5
    // counts at 84 MHz, not 42. Changing this divider also moves the sample rate and the baud
    // divider.
    LL_RCC_SetAPB1Prescaler(LL_RCC_APB1_DIV_4);
    LL_RCC_SetAPB2Prescaler(LL_RCC_APB2_DIV_2);
    LL_RCC_SetSysClkSource(LL_RCC_SYS_CLKSOURCE_PLL);
    while (LL_RCC_GetSysClkSource() != LL_RCC_SYS_CLKSOURCE_STATUS_PLL) {
    }
    // Starts SysTick with a 1 ms period but without its interrupt. The function takes the
    // frequency as given, so this value and the next must follow any change to the PLL factors.
    LL_Init1msTick(168000000);
    LL_SetSystemCoreClock(168000000);
}

// The LEDs start dark: their levels are 0 before the pins become outputs.
static void MX_GPIO_Init(void) {
    LL_GPIO_InitTypeDef GPIO_InitStruct;
    // Fields that are not assigned below reach the driver as 0 instead of stack contents.
    memset(&GPIO_InitStruct, 0, sizeof GPIO_InitStruct);

    LL_AHB1_GRP1_EnableClock(LL_AHB1_GRP1_PERIPH_GPIOC);
    LL_AHB1_GRP1_EnableClock(LL_AHB1_GRP1_PERIPH_GPIOH);
    LL_AHB1_GRP1_EnableClock(LL_AHB1_GRP1_PERIPH_GPIOA);
    LL_AHB1_GRP1_EnableClock(LL_AHB1_GRP1_PERIPH_GPIOB);
    LL_AHB1_GRP1_EnableClock(LL_AHB1_GRP1_PERIPH_GPIOD);

    LL_GPIO_ResetOutputPin(GPIOD, LD4_Pin | LD3_Pin | LD5_Pin | LD6_Pin);

    GPIO_InitStruct.Pin = BOOT1_Pin;
    GPIO_InitStruct.Mode = LL_GPIO_MODE_INPUT;
    GPIO_InitStruct.Pull = LL_GPIO_PULL_NO;
    LL_GPIO_Init(BOOT1_GPIO_Port, &GPIO_InitStruct);

    // The structure is reused, so any field that must differ from the BOOT1 set-up has to be
    // assigned again.
    GPIO_InitStruct.Pin = LD4_Pin | LD3_Pin | LD5_Pin | LD6_Pin;
    GPIO_InitStruct.Mode = LL_GPIO_MODE_OUTPUT;
    GPIO_InitStruct.Speed = LL_GPIO_SPEED_FREQ_LOW;
    GPIO_InitStruct.OutputType = LL_GPIO_OUTPUT_PUSHPULL;
    GPIO_InitStruct.Pull = LL_GPIO_PULL_NO;
    LL_GPIO_Init(GPIOD, &GPIO_InitStruct);
}

// 921600 baud 8N1 on PC10 (TX) and PC11 (RX).
static void MX_USART3_UART_Init(void) {
    LL_USART_InitTypeDef USART_InitStruct;
    LL_GPIO_InitTypeDef GPIO_InitStruct;
    memset(&USART_InitStruct, 0, sizeof USART_InitStruct);
    memset(&GPIO_InitStruct, 0, sizeof GPIO_InitStruct);

    LL_APB1_GRP1_EnableClock(LL_APB1_GRP1_PERIPH_USART3);
    LL_AHB1_GRP1_EnableClock(LL_AHB1_GRP1_PERIPH_GPIOC);

    GPIO_InitStruct.Pin = LL_GPIO_PIN_10 | LL_GPIO_PIN_11;
    GPIO_InitStruct.Mode = LL_GPIO_MODE_ALTERNATE;
    GPIO_InitStruct.Speed = LL_GPIO_SPEED_FREQ_VERY_HIGH;
    GPIO_InitStruct.OutputType = LL_GPIO_OUTPUT_PUSHPULL;
    GPIO_InitStruct.Pull = LL_GPIO_PULL_NO;
    GPIO_InitStruct.Alternate = LL_GPIO_AF_7;
    LL_GPIO_Init(GPIOC, &GPIO_InitStruct);

    // Must stay equal to the ADC interrupt's pre-emption level, because both handlers advance
    // ResultsPointer. When both are pending at once, the ADC goes first, having the lower
    // interrupt number.
    NVIC_SetPriority(USART3_IRQn, NVIC_EncodePriority(NVIC_GetPriorityGrouping(), 0, 0));
    NVIC_EnableIRQ(USART3_IRQn);

    // 42 MHz / 921600 is about 45.6 bus clocks per bit. The divider holds whole clocks only, so
    // the real rate is slightly off the nominal one.
    USART_InitStruct.BaudRate = 921600;
    USART_InitStruct.DataWidth = LL_USART_DATAWIDTH_8B;
    USART_InitStruct.StopBits = LL_USART_STOPBITS_1;
    USART_InitStruct.Parity = LL_USART_PARITY_NONE;
    USART_InitStruct.TransferDirection = LL_USART_DIRECTION_TX_RX;
    USART_InitStruct.HardwareFlowControl = LL_USART_HWCONTROL_NONE;
    USART_InitStruct.OverSampling = LL_USART_OVERSAMPLING_16;
    LL_USART_Init(USART3, &USART_InitStruct);
    // The driver's initialisation and the mode bits need the USART disabled, so the enable comes
    // last.
    LL_USART_ConfigAsyncMode(USART3);
    LL_USART_Enable(USART3);
}

// ADC1 is the master of the pair: PA1, triggered by TIM5 channel 1. It also
// sets the common block, once, while ADC2 is not yet clocked.
static void MX_ADC1_Init(void) {
    LL_ADC_InitTypeDef ADC_InitStruct = {};
    LL_ADC_REG_InitTypeDef ADC_REG_InitStruct = {};
    LL_ADC_CommonInitTypeDef ADC_CommonInitStruct = {};
    LL_GPIO_InitTypeDef GPIO_InitStruct = {};

    LL_APB2_GRP1_EnableClock(LL_APB2_GRP1_PERIPH_ADC1);
    LL_AHB1_GRP1_EnableClock(LL_AHB1_GRP1_PERIPH_GPIOA);

    GPIO_InitStruct.Pin = LL_GPIO_PIN_1;
    GPIO_InitStruct.Mode = LL_GPIO_MODE_ANALOG;
    GPIO_InitStruct.Pull = LL_GPIO_PULL_NO;
    LL_GPIO_Init(GPIOA, &GPIO_InitStruct);

    NVIC_SetPriority(ADC_IRQn, NVIC_EncodePriority(NVIC_GetPriorityGrouping(), 0, 0));
    NVIC_EnableIRQ(ADC_IRQn);

    ADC_InitStruct.Resolution = LL_ADC_RESOLUTION_12B;
    ADC_InitStruct.DataAlignment = LL_ADC_DATA_ALIGN_RIGHT;
    ADC_InitStruct.SequencersScanMode = LL_ADC_SEQ_SCAN_DISABLE;
    LL_ADC_Init(ADC1, &ADC_InitStruct);

    ADC_REG_InitStruct.TriggerSource = LL_ADC_REG_TRIG_EXT_TIM5_CH1;
    ADC_REG_InitStruct.SequencerLength = LL_ADC_REG_SEQ_SCAN_DISABLE;
    ADC_REG_InitStruct.SequencerDiscont = LL_ADC_REG_SEQ_DISCONT_DISABLE;
    // One conversion per trigger leaves the pace entirely to TIM5.
    ADC_REG_InitStruct.ContinuousMode = LL_ADC_REG_CONV_SINGLE;
    ADC_REG_InitStruct.DMATransfer = LL_ADC_REG_DMA_TRANSFER_NONE;
    LL_ADC_REG_Init(ADC1, &ADC_REG_InitStruct);
    // Sets EOCS: the end flag rises after every conversion, and overrun detection is active even
    // without DMA. That is why the main loop has OVR flags to clear.
    LL_ADC_REG_SetFlagEndOfConversion(ADC1, LL_ADC_REG_FLAG_EOC_UNITARY_CONV);

    // 84 MHz / 4 is a 21 MHz converter clock. A conversion takes 3 sampling plus 12 resolution
    // cycles, about 0.7 µs, far less than the 100 µs between triggers.
    ADC_CommonInitStruct.CommonClock = LL_ADC_CLOCK_SYNC_PCLK_DIV4;
    ADC_CommonInitStruct.Multimode = LL_ADC_MULTI_DUAL_REG_SIMULT;
    ADC_CommonInitStruct.MultiDMATransfer = LL_ADC_MULTI_REG_DMA_EACH_ADC;
    ADC_CommonInitStruct.MultiTwoSamplingDelay = LL_ADC_MULTI_TWOSMP_DELAY_5CYCLES;
    // Takes effect only while the converters are disabled, so it has to run before main enables
    // them.
    LL_ADC_CommonInit(ADC123_COMMON, &ADC_CommonInitStruct);

    // The regular init cleared the edge field; the rising edge comes after it.
    LL_ADC_REG_StartConversionExtTrig(ADC1, LL_ADC_REG_TRIG_EXT_RISING);
    LL_ADC_REG_SetSequencerRanks(ADC1, LL_ADC_REG_RANK_1, LL_ADC_CHANNEL_1);
    LL_ADC_SetChannelSamplingTime(ADC1, LL_ADC_CHANNEL_1, LL_ADC_SAMPLINGTIME_3CYCLES);
}

// ADC2 is the slave: PA2, no trigger of its own; ADC1's trigger starts it.
static void MX_ADC2_Init(void) {
    LL_ADC_InitTypeDef ADC_InitStruct = {};
    LL_ADC_REG_InitTypeDef ADC_REG_InitStruct = {};
    LL_GPIO_InitTypeDef GPIO_InitStruct = {};

    LL_APB2_GRP1_EnableClock(LL_APB2_GRP1_PERIPH_ADC2);
    LL_AHB1_GRP1_EnableClock(LL_AHB1_GRP1_PERIPH_GPIOA);

    GPIO_InitStruct.Pin = LL_GPIO_PIN_2;
    GPIO_InitStruct.Mode = LL_GPIO_MODE_ANALOG;
    GPIO_InitStruct.Pull = LL_GPIO_PULL_NO;
    LL_GPIO_Init(GPIOA, &GPIO_InitStruct);

    NVIC_SetPriority(ADC_IRQn, NVIC_EncodePriority(NVIC_GetPriorityGrouping(), 0, 0));
    NVIC_EnableIRQ(ADC_IRQn);

    ADC_InitStruct.Resolution = LL_ADC_RESOLUTION_12B;
    ADC_InitStruct.DataAlignment = LL_ADC_DATA_ALIGN_RIGHT;
    ADC_InitStruct.SequencersScanMode = LL_ADC_SEQ_SCAN_DISABLE;
    LL_ADC_Init(ADC2, &ADC_InitStruct);

    ADC_REG_InitStruct.SequencerLength = LL_ADC_REG_SEQ_SCAN_DISABLE;
    ADC_REG_InitStruct.SequencerDiscont = LL_ADC_REG_SEQ_DISCONT_DISABLE;
    ADC_REG_InitStruct.ContinuousMode = LL_ADC_REG_CONV_SINGLE;
    ADC_REG_InitStruct.DMATransfer = LL_ADC_REG_DMA_TRANSFER_NONE;
    LL_ADC_REG_Init(ADC2, &ADC_REG_InitStruct);
    LL_ADC_REG_SetFlagEndOfConversion(ADC2, LL_ADC_REG_FLAG_EOC_UNITARY_CONV);
    LL_ADC_REG_SetSequencerRanks(ADC2, LL_ADC_REG_RANK_1, LL_ADC_CHANNEL_2);
    // Keep equal to ADC1's sampling time. A longer one here would let ADC1's interrupt read ADC2's
    // data register before the new result is in it.
    LL_ADC_SetChannelSamplingTime(ADC2, LL_ADC_CHANNEL_2, LL_ADC_SAMPLINGTIME_3CYCLES);
}

// 84 MHz / 8401: ARR 8400 counts 0..8400. Channel 1's PWM edge at each wrap
// is the converters' trigger.
static void MX_TIM5_Init(void) {
    LL_TIM_InitTypeDef TIM_InitStruct = {};
    LL_TIM_OC_InitTypeDef TIM_OC_InitStruct = {};

    LL_APB1_GRP1_EnableClock(LL_APB1_GRP1_PERIPH_TIM5);

    TIM_InitStruct.Prescaler = 0;
    TIM_InitStruct.CounterMode = LL_TIM_COUNTERMODE_UP;
    // The period is one more than this value: 8401 ticks are 100.01 µs, or about 9998.8 samples a
    // second.
    TIM_InitStruct.Autoreload = 8400;
    TIM_InitStruct.ClockDivision = LL_TIM_CLOCKDIVISION_DIV1;
    LL_TIM_Init(TIM5, &TIM_InitStruct);
    LL_TIM_DisableARRPreload(TIM5);
    LL_TIM_SetClockSource(TIM5, LL_TIM_CLOCKSOURCE_INTERNAL);
    // Preload before the compare value, so it waits for the first update.
    LL_TIM_OC_EnablePreload(TIM5, LL_TIM_CHANNEL_CH1);
    TIM_OC_InitStruct.OCMode = LL_TIM_OCMODE_PWM1;
    TIM_OC_InitStruct.OCState = LL_TIM_OCSTATE_DISABLE;
    TIM_OC_InitStruct.OCNState = LL_TIM_OCSTATE_DISABLE;
    // In PWM mode 1 the output is high while the count is below 1, so for count 0 only. The active
    // compare value is still 0 in the first period, which keeps the output low; the first trigger
    // therefore comes about 100 µs after the counter starts, leaving the converters time to
    // settle.
    TIM_OC_InitStruct.CompareValue = 1;
    TIM_OC_InitStruct.OCPolarity = LL_TIM_OCPOLARITY_HIGH;
    LL_TIM_OC_Init(TIM5, LL_TIM_CHANNEL_CH1, &TIM_OC_InitStruct);
    LL_TIM_OC_DisableFast(TIM5, LL_TIM_CHANNEL_CH1);
    LL_TIM_SetTriggerOutput(TIM5, LL_TIM_TRGO_RESET);
    LL_TIM_DisableMasterSlaveMode(TIM5);
}
