/* Start-up of the Quarnel image on the STM32F407VG (Cortex-M4F): the vector
 * table, the reset entry and the catch-all handler.
 *
 * Reset_Handler runs before anything is initialised: it sets the stack,
 * copies .data from its load image in flash, clears .bss, then calls
 * SystemInit, the run-time's static initialisation and main.
 *
 * The entries after the first two come from vector_table.def. Every
 * handler name there except the ones the application must define is weak
 * and falls back to Default_Handler, so a module defining that name takes
 * the entry over and a missing one still links. Word k is the vector of
 * exception number k; device interrupt n is exception 16 + n.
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
#define QUARNEL_VECTOR(number, name) weak_vector name
#define QUARNEL_HANDLER(number, name) .word name
#define QUARNEL_RESERVED(number) .word 0
#include "vector_table.def"
    .size g_pfnVectors, .-g_pfnVectors

/* 16 core entries and 82 device entries. */
    .if (. - g_pfnVectors) != 392
    .error "vector table is not 98 words"
    .endif
