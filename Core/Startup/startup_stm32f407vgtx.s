/* Start-up of the Quarnel image on the STM32F407VG (Cortex-M4F): the vector
 * table, the reset entry and the catch-all handler.
 *
 * Reset_Handler runs before anything is initialised: it sets the stack,
 * copies .data from its load image in flash, clears .bss, then calls
 * SystemInit, the run-time's static initialisation and main.
 *
 * Every handler name in the table except the reset entry and the two
 * device handlers the application serves is weak and falls back to
 * Default_Handler, so a module defining that name takes the entry over and
 * a missing one still links. Word k is the vector of exception number k;
 * device interrupt n is exception 16 + n.
 */

    .syntax unified
    .cpu cortex-m4
    .fpu fpv4-sp-d16
    .thumb

/* A table entry that defaults to Default_Handler. */
    .macro weak_vector name
    .weak \name
    .thumb_set \name, Default_Handler
    .word \name
    .endm

    .section .text.Reset_Handler,"ax",%progbits
    .weak Reset_Handler
    .type Reset_Handler, %function
Reset_Handler:
    ldr r0, =_estack
    mov sp, r0

/* .data, one word at a time; the bound is tested before the first copy. */
    ldr r0, =_sdata
    ldr r1, =_edata
    ldr r2, =_sidata
    movs r3, #0
    b LoopCopyDataInit
CopyDataInit:
    ldr r4, [r2, r3]
    str r4, [r0, r3]
    adds r3, r3, #4
LoopCopyDataInit:
    adds r4, r0, r3
    cmp r4, r1
    bcc CopyDataInit

/* .bss, one word at a time; the bound is tested before the first store. */
    ldr r2, =_sbss
    ldr r4, =_ebss
    movs r3, #0
    b LoopFillZerobss
FillZerobss:
    str r3, [r2]
    adds r2, r2, #4
LoopFillZerobss:
    cmp r2, r4
    bcc FillZerobss

    bl SystemInit
    bl __libc_init_array
    bl main
LoopForever:
    b LoopForever
    .size Reset_Handler, .-Reset_Handler

/* Every unserved exception and interrupt ends here, at its own priority,
 * until a reset. */
    .section .text.Default_Handler,"ax",%progbits
    .type Default_Handler, %function
Default_Handler:
Infinite_Loop:
    b Infinite_Loop
    .size Default_Handler, .-Default_Handler

    .section .isr_vector,"a",%progbits
    .global g_pfnVectors
    .type g_pfnVectors, %object
    .p2align 2
g_pfnVectors:
    .word _estack                           /*  0  initial stack pointer */
    .word Reset_Handler                     /*  1  Reset */
    weak_vector NMI_Handler                 /*  2  NMI */
    weak_vector HardFault_Handler           /*  3  HardFault */
    weak_vector MemManage_Handler           /*  4  MemManage */
    weak_vector BusFault_Handler            /*  5  BusFault */
    weak_vector UsageFault_Handler          /*  6  UsageFault */
    .word 0                                 /*  7  reserved */
    .word 0                                 /*  8  reserved */
    .word 0                                 /*  9  reserved */
    .word 0                                 /* 10  reserved */
    weak_vector SVC_Handler                 /* 11  SVCall */
    weak_vector DebugMon_Handler            /* 12  DebugMonitor */
    .word 0                                 /* 13  reserved */
    weak_vector PendSV_Handler              /* 14  PendSV */
    weak_vector SysTick_Handler             /* 15  SysTick */
    weak_vector WWDG_IRQHandler             /* 16  IRQ 0 */
    weak_vector PVD_IRQHandler              /* 17  IRQ 1 */
    weak_vector TAMP_STAMP_IRQHandler       /* 18  IRQ 2 */
    weak_vector RTC_WKUP_IRQHandler         /* 19  IRQ 3 */
    weak_vector FLASH_IRQHandler            /* 20  IRQ 4 */
    weak_vector RCC_IRQHandler              /* 21  IRQ 5 */
    weak_vector EXTI0_IRQHandler            /* 22  IRQ 6 */
    weak_vector EXTI1_IRQHandler            /* 23  IRQ 7 */
    weak_vector EXTI2_IRQHandler            /* 24  IRQ 8 */
    weak_vector EXTI3_IRQHandler            /* 25  IRQ 9 */
    weak_vector EXTI4_IRQHandler            /* 26  IRQ 10 */
    weak_vector DMA1_Stream0_IRQHandler     /* 27  IRQ 11 */
    weak_vector DMA1_Stream1_IRQHandler     /* 28  IRQ 12 */
    weak_vector DMA1_Stream2_IRQHandler     /* 29  IRQ 13 */
    weak_vector DMA1_Stream3_IRQHandler     /* 30  IRQ 14 */
    weak_vector DMA1_Stream4_IRQHandler     /* 31  IRQ 15 */
    weak_vector DMA1_Stream5_IRQHandler     /* 32  IRQ 16 */
    weak_vector DMA1_Stream6_IRQHandler     /* 33  IRQ 17 */
    .word ADC_IRQHandler                    /* 34  IRQ 18, sampling */
    weak_vector CAN1_TX_IRQHandler          /* 35  IRQ 19 */
    weak_vector CAN1_RX0_IRQHandler         /* 36  IRQ 20 */
    weak_vector CAN1_RX1_IRQHandler         /* 37  IRQ 21 */
    weak_vector CAN1_SCE_IRQHandler         /* 38  IRQ 22 */
    weak_vector EXTI9_5_IRQHandler          /* 39  IRQ 23 */
    weak_vector TIM1_BRK_TIM9_IRQHandler    /* 40  IRQ 24 */
    weak_vector TIM1_UP_TIM10_IRQHandler    /* 41  IRQ 25 */
    weak_vector TIM1_TRG_COM_TIM11_IRQHandler /* 42  IRQ 26 */
    weak_vector TIM1_CC_IRQHandler          /* 43  IRQ 27 */
    weak_vector TIM2_IRQHandler             /* 44  IRQ 28 */
    weak_vector TIM3_IRQHandler             /* 45  IRQ 29 */
    weak_vector TIM4_IRQHandler             /* 46  IRQ 30 */
    weak_vector I2C1_EV_IRQHandler          /* 47  IRQ 31 */
    weak_vector I2C1_ER_IRQHandler          /* 48  IRQ 32 */
    weak_vector I2C2_EV_IRQHandler          /* 49  IRQ 33 */
    weak_vector I2C2_ER_IRQHandler          /* 50  IRQ 34 */
    weak_vector SPI1_IRQHandler             /* 51  IRQ 35 */
    weak_vector SPI2_IRQHandler             /* 52  IRQ 36 */
    weak_vector USART1_IRQHandler           /* 53  IRQ 37 */
    weak_vector USART2_IRQHandler           /* 54  IRQ 38 */
    .word USART3_IRQHandler                 /* 55  IRQ 39, serial line */
    weak_vector EXTI15_10_IRQHandler        /* 56  IRQ 40 */
    weak_vector RTC_Alarm_IRQHandler        /* 57  IRQ 41 */
    weak_vector OTG_FS_WKUP_IRQHandler      /* 58  IRQ 42 */
    weak_vector TIM8_BRK_TIM12_IRQHandler   /* 59  IRQ 43 */
    weak_vector TIM8_UP_TIM13_IRQHandler    /* 60  IRQ 44 */
    weak_vector TIM8_TRG_COM_TIM14_IRQHandler /* 61  IRQ 45 */
    weak_vector TIM8_CC_IRQHandler          /* 62  IRQ 46 */
    weak_vector DMA1_Stream7_IRQHandler     /* 63  IRQ 47 */
    weak_vector FSMC_IRQHandler             /* 64  IRQ 48 */
    weak_vector SDIO_IRQHandler             /* 65  IRQ 49 */
    weak_vector TIM5_IRQHandler             /* 66  IRQ 50 */
    weak_vector SPI3_IRQHandler             /* 67  IRQ 51 */
    weak_vector UART4_IRQHandler            /* 68  IRQ 52 */
    weak_vector UART5_IRQHandler            /* 69  IRQ 53 */
    weak_vector TIM6_DAC_IRQHandler         /* 70  IRQ 54 */
    weak_vector TIM7_IRQHandler             /* 71  IRQ 55 */
    weak_vector DMA2_Stream0_IRQHandler     /* 72  IRQ 56 */
    weak_vector DMA2_Stream1_IRQHandler     /* 73  IRQ 57 */
    weak_vector DMA2_Stream2_IRQHandler     /* 74  IRQ 58 */
    weak_vector DMA2_Stream3_IRQHandler     /* 75  IRQ 59 */
    weak_vector DMA2_Stream4_IRQHandler     /* 76  IRQ 60 */
    weak_vector ETH_IRQHandler              /* 77  IRQ 61 */
    weak_vector ETH_WKUP_IRQHandler         /* 78  IRQ 62 */
    weak_vector CAN2_TX_IRQHandler          /* 79  IRQ 63 */
    weak_vector CAN2_RX0_IRQHandler         /* 80  IRQ 64 */
    weak_vector CAN2_RX1_IRQHandler         /* 81  IRQ 65 */
    weak_vector CAN2_SCE_IRQHandler         /* 82  IRQ 66 */
    weak_vector OTG_FS_IRQHandler           /* 83  IRQ 67 */
    weak_vector DMA2_Stream5_IRQHandler     /* 84  IRQ 68 */
    weak_vector DMA2_Stream6_IRQHandler     /* 85  IRQ 69 */
    weak_vector DMA2_Stream7_IRQHandler     /* 86  IRQ 70 */
    weak_vector USART6_IRQHandler           /* 87  IRQ 71 */
    weak_vector I2C3_EV_IRQHandler          /* 88  IRQ 72 */
    weak_vector I2C3_ER_IRQHandler          /* 89  IRQ 73 */
    weak_vector OTG_HS_EP1_OUT_IRQHandler   /* 90  IRQ 74 */
    weak_vector OTG_HS_EP1_IN_IRQHandler    /* 91  IRQ 75 */
    weak_vector OTG_HS_WKUP_IRQHandler      /* 92  IRQ 76 */
    weak_vector OTG_HS_IRQHandler           /* 93  IRQ 77 */
    weak_vector DCMI_IRQHandler             /* 94  IRQ 78 */
    .word 0                                 /* 95  IRQ 79, not on this device */
    weak_vector HASH_RNG_IRQHandler         /* 96  IRQ 80, RNG */
    weak_vector FPU_IRQHandler              /* 97  IRQ 81 */
    .size g_pfnVectors, .-g_pfnVectors

/* 16 core entries and 82 device entries. */
    .if (. - g_pfnVectors) != 392
    .error "vector table is not 98 words"
    .endif
