@ A small image that reaches past the board model: the test writes the
@ words of .ram before the first run; `reach` then turns a clock on (where
@ `enable` is not 0), makes `times` accesses to `target` and parks.

    .syntax unified
    .cpu cortex-m4
    .thumb

    .section .ram, "aw", %nobits
    .align 2
    .global enable, enable_bits, target, value, write, times, done
enable:      .space 4     @ an RCC enable register, or 0
enable_bits: .space 4     @ ORed into it
target:      .space 4     @ the address accessed
value:       .space 4     @ the word written
write:       .space 4     @ 0 a word read, 1 a word write, 2 a byte write
times:       .space 4
done:        .space 4     @ 1 once every access has been made

    .section .vectors, "a"
    .word _estack
    .word Reset_Handler
    .rept 14                 @ 2..15
    .word Fault_Handler
    .endr

    .text
    .macro function name
    .global \name
    .type \name, %function
\name:
    .endm

function Reset_Handler
    bl reach
    ldr r0, =done
    movs r1, #1
    str r1, [r0]
function parked
    b parked

function reach
    ldr r0, =enable
    ldr r0, [r0]
    cbz r0, 1f
    ldr r1, [r0]
    ldr r2, =enable_bits
    ldr r2, [r2]
    orrs r1, r2
    str r1, [r0]
1:  ldr r0, =target
    ldr r0, [r0]
    ldr r1, =value
    ldr r1, [r1]
    ldr r2, =write
    ldr r2, [r2]
    ldr r3, =times
    ldr r3, [r3]
2:  cbz r3, 5f
    cmp r2, #1
    beq 3f
    bhi 4f
    ldr r4, [r0]
    subs r3, #1
    b 2b
3:  str r1, [r0]
    subs r3, #1
    b 2b
4:  strb r1, [r0]
    subs r3, #1
    b 2b
5:  bx lr
    .size reach, . - reach

function Fault_Handler
    b Fault_Handler
