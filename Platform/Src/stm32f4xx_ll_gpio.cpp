/*
 * Applies one configuration to each pin whose bit is set in the Pin mask, from pin 0 up to pin 15.
 * An empty mask writes nothing and still gives SUCCESS.
 */
#include "stm32f4xx_ll_gpio.h"

ErrorStatus LL_GPIO_Init(GPIO_TypeDef* GPIOx, const LL_GPIO_InitTypeDef* GPIO_InitStruct) {
    const uint32_t mode = GPIO_InitStruct->Mode;
    const bool drives = mode == LL_GPIO_MODE_OUTPUT || mode == LL_GPIO_MODE_ALTERNATE;
    for (uint32_t n = 0; n < 16u; ++n) {
        const uint32_t pin = 1u << n;
        if ((GPIO_InitStruct->Pin & pin) == 0u) continue;
        if (drives) {
            LL_GPIO_SetPinSpeed(GPIOx, pin, GPIO_InitStruct->Speed);
            LL_GPIO_SetPinOutputType(GPIOx, pin, GPIO_InitStruct->OutputType);
        }
        LL_GPIO_SetPinPull(GPIOx, pin, GPIO_InitStruct->Pull);
        if (mode == LL_GPIO_MODE_ALTERNATE) {
            // An alternate function takes 4 bits, so one register holds eight pins: pin 7 is in
            // the low register, pin 8 in the high one.
            if (n < 8u) {
                LL_GPIO_SetAFPin_0_7(GPIOx, pin, GPIO_InitStruct->Alternate);
            } else {
                LL_GPIO_SetAFPin_8_15(GPIOx, pin, GPIO_InitStruct->Alternate);
            }
        }
        // Mode last: the pin starts driving only once its speed, type,
        // pull and function are in place.
        LL_GPIO_SetPinMode(GPIOx, pin, mode);
    }
    return SUCCESS;
}
