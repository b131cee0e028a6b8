@ A small image for the emulator's core tests. The test writes `scenario`
@ (and the other words of .ram) before the first run; Reset_Handler then
@ branches to that scenario. Handlers append words to `log`.

    .syntax unified
    .cpu cortex-m4
    .fpu fpv4-sp-d16
    .thumb

    .equ NVIC_ISER0, 0xE000E100
    .equ SCB_ICSR,   0xE000ED04
    .equ NVIC_STIR,  0xE000EF00
    .equ SYST_CSR,   0xE000E010
    .equ SCB_VTOR,   0xE000ED08

    .section .ram, "aw", %nobits
    .align 3
    .global scenario, fault_kind, chain_from, chain_to, nmi_fault, seen_lr, seen_sp, log_count, log, tick_sum
    .global poll_kind, poll_word
scenario:   .space 4
fault_kind: .space 4
chain_from: .space 4     @ exception number whose handler pends ...
chain_to:   .space 4     @ ... this device interrupt through STIR
nmi_fault:  .space 4     @ non-zero: the NMI handler runs an undefined instruction
seen_lr:    .space 4
seen_sp:    .space 4
log_count:  .space 4
log:        .space 4 * 32
tick_sum:   .space 4     @ interrupted PCs and R3s, mixed, of every SysTick
poll_kind:  .space 4     @ which polling loop the polls scenario runs
poll_word:  .space 4     @ the RAM word they store to

    .section .vectors, "a"
    .word _estack
    .word Reset_Handler
    .word NMI_Handler
    .word HardFault_Handler
    .rept 11                 @ 4..14
    .word Default_Handler
    .endr
    .word irq_handler        @ 15 SysTick
    .word frames_handler     @ 16 IRQ0
    .rept 7                  @ 17..23 IRQ1..IRQ7
    .word irq_handler
    .endr

    .text
    .macro function name
    .global \name
    .type \name, %function
\name:
    .endm

function Reset_Handler
    ldr r0, =log_count
    movs r1, #0
    str r1, [r0]
    ldr r0, =scenario
    ldr r0, [r0]
    ldr r1, =scenarios
    ldr pc, [r1, r0, lsl #2]

    .align 2
scenarios:
    .word frames             @ 0 frames on an aligned stack
    .word frames             @ 1 frames on a stack 4 bytes off
    .word frames             @ 2 frames with floating-point state
    .word interrupts         @ 3 IRQ1..IRQ7 enabled, thread counts in r4
    .word nmi                @ 4 thread pends NMI
    .word faults             @ 5 thread faults as fault_kind says
    .word sleep              @ 6 SysTick every 1000 cycles, thread in WFI
    .word countdowns         @ 7 countdown loops under a SysTick every 1000 cycles
    .word polls              @ 8 a polling loop as poll_kind says, under the same SysTick

@ Registers hold a known pattern, flags N and C set, and the thread spins.
function frames
    ldr r0, =NVIC_ISER0
    movs r1, #1
    str r1, [r0]             @ IRQ0 enabled
    ldr r0, =scenario
    ldr r0, [r0]
    cmp r0, #1
    it eq
    subeq sp, #4
    cmp r0, #2
    bne 1f
    ldr r1, =fp_pattern
    vldmia r1, {s0-s15}
    ldr r1, =0x03400000      @ default NaN, flush to zero, round to minus infinity
    vmsr fpscr, r1
1:  ldr r1, =0xA0000000
    msr APSR_nzcvq, r1
    ldr r0, =0xC0DE0000
    ldr r1, =0xC0DE0001
    ldr r2, =0xC0DE0002
    ldr r3, =0xC0DE0003
    ldr r4, =0xC0DE0004
    ldr r5, =0xC0DE0005
    ldr r6, =0xC0DE0006
    ldr r7, =0xC0DE0007
    ldr r8, =0xC0DE0008
    ldr r9, =0xC0DE0009
    ldr r10, =0xC0DE000A
    ldr r11, =0xC0DE000B
    ldr r12, =0xC0DE000C
    ldr lr, =0xC0DE000E
function frames_spin
    b frames_spin

@ IRQ0: notes LR and SP, then spoils what the frame must bring back.
function frames_handler
    ldr r0, =seen_lr
    str lr, [r0]
    ldr r0, =seen_sp
    mov r1, sp
    str r1, [r0]
    ldr r0, =0xBAD00000
    mov r1, r0
    mov r2, r0
    mov r3, r0
    mov r12, r0
    vmov s0, r0
    vmov s15, r0
    vmsr fpscr, r0
    ldr r1, =0x40000000
    msr APSR_nzcvq, r1
    bx lr

function interrupts
    ldr r0, =NVIC_ISER0
    movs r1, #0xFE
    str r1, [r0]             @ IRQ1..IRQ7 enabled
    movs r4, #0
function interrupts_loop
    adds r4, #1
    b interrupts_loop

@ Logs its exception number on entry and that number + 0x100 on exit; the
@ one named in chain_from pends chain_to on the way.
function irq_handler
    push {r4, lr}
    mrs r4, ipsr
    mov r0, r4
    bl log_word
    ldr r0, =chain_from
    ldr r0, [r0]
    cmp r0, r4
    bne 2f
    ldr r0, =chain_to
    ldr r1, [r0]
    ldr r0, =NVIC_STIR
    str r1, [r0]
    movs r0, #20             @ time for a pre-emption to show
1:  subs r0, #1
    bne 1b
2:  add r0, r4, #0x100
    bl log_word
    pop {r4, pc}

function nmi
    movs r4, #0
    ldr r0, =SCB_ICSR
    mov r1, #0x80000000      @ NMIPENDSET
function nmi_store
    str r1, [r0]
function nmi_after_store
    adds r4, #1
    b nmi_after_store

function NMI_Handler
    ldr r0, =seen_sp
    mov r1, sp
    str r1, [r0]
    ldr r0, =seen_lr
    str lr, [r0]
    ldr r0, =nmi_fault
    ldr r0, [r0]
    cbz r0, 1f
    udf #1
1:  push {r4, lr}
    mrs r0, ipsr
    bl log_word
    pop {r4, pc}

function faults
    ldr r0, =fault_kind
    ldr r0, [r0]
    ldr r1, =fault_entries
    ldr pc, [r1, r0, lsl #2]

    .align 2
fault_entries:
    .word fault_read         @ 0
    .word fault_write        @ 1
    .word fault_no_register  @ 2
    .word fault_flash_write  @ 3
    .word fault_undefined    @ 4
    .word fault_execute_never @ 5
    .word fault_arm_state    @ 6
    .word fault_in_nmi       @ 7

function fault_read
    ldr r0, =0x30000000
function fault_read_at
    ldr r1, [r0]
    b .
function fault_write
    ldr r0, =0x30000000
function fault_write_at
    str r0, [r0]
    b .
function fault_no_register
    ldr r0, =0x40007C00      @ reserved on this device
function fault_no_register_at
    ldr r1, [r0]
    b .
function fault_flash_write
    ldr r0, =0x08000000
function fault_flash_write_at
    str r0, [r0]
    b .
function fault_undefined
    nop
function fault_undefined_at
    udf #2
    b .
function fault_execute_never
    ldr r0, =0x40000001      @ peripheral space
    bx r0
function fault_arm_state
    ldr r0, =fault_arm_target
    bic r0, r0, #1
    bx r0
function fault_arm_target
    b .
function fault_in_nmi
    ldr r0, =nmi_fault
    movs r1, #1
    str r1, [r0]
    ldr r0, =SCB_ICSR
    mov r1, #0x80000000
    str r1, [r0]
    b .

function sleep
    ldr r0, =SYST_CSR
    ldr r1, =999
    str r1, [r0, #4]         @ reload
    movs r1, #0
    str r1, [r0, #8]         @ current value
    movs r1, #7              @ processor clock, interrupt, enable
    str r1, [r0]
function sleep_loop
    wfi
    b sleep_loop

@ Countdowns of several lengths and steps, both SUBS forms, with SysTick
@ interrupting them; the last one never reaches zero.
function countdowns
    ldr r0, =SCB_VTOR
    ldr r1, =tick_vectors
    str r1, [r0]
    ldr r0, =tick_sum
    movs r1, #0
    str r1, [r0]
    ldr r0, =SYST_CSR
    ldr r1, =999
    str r1, [r0, #4]
    movs r1, #0
    str r1, [r0, #8]
    movs r1, #7
    str r1, [r0]
    ldr r1, =0x80000000
    msr APSR_nzcvq, r1       @ N set, so the flags the loops leave show
    movs r3, #100
1:  subs r3, #1
    bne 1b
    ldr r3, =100001          @ spans many SysTicks
2:  subs r3, #1
    bne 2b
    movs r2, #9
3:  .inst.n 0x1ed2           @ subs r2, r2, #3
    bne 3b
    movs r5, #1
4:  subs r5, #1              @ a single pass
    bne 4b
    movs r3, #250
5:  subs r3, #250
    bne 5b
    movs r6, #5
    cmp r6, #5
    it eq
7:  subeq r6, #1             @ ends the IT block: no flags, so the BNE sees the CMP's
    bne 7b
    adds r4, #1
    movs r7, #6
function countdown_endless
6:  subs r7, #4              @ 6, 2, then round and round, never 0
    bne 6b
    b .

@ A loop reading a register and writing it back, as poll_kind varies it:
@ 0 nothing else; 1 counting passes in R4; 2 counting them in poll_word;
@ 3 storing the same word to poll_word each pass; 4 adding 1.0 to S0 each
@ pass; 5 also reading SysTick's current value, and dropping it.
    .equ SYST_CVR, 0xE000E018
function polls
    ldr r0, =SCB_VTOR
    ldr r1, =tick_vectors
    str r1, [r0]
    ldr r0, =tick_sum
    movs r1, #0
    str r1, [r0]
    ldr r0, =SYST_CSR
    ldr r1, =999
    str r1, [r0, #4]
    movs r1, #0
    str r1, [r0, #8]
    movs r1, #7
    str r1, [r0]
    ldr r5, =poll_word
    movs r4, #0
    str r4, [r5]
    vmov.f32 s0, #1.0
    vmov.f32 s1, #1.0
    ldr r0, =SCB_VTOR
    ldr r7, =SYST_CVR
    ldr r6, =poll_kind
    ldr r6, [r6]
    ldr r1, =poll_loops
    ldr pc, [r1, r6, lsl #2]
    .align 2
poll_loops:
    .word poll_plain, poll_r4, poll_ram, poll_same, poll_fp, poll_time

function poll_plain
    ldr r1, [r0]
    str r1, [r0]
    movs r3, #5
1:  subs r3, #1
    bne 1b
    b poll_plain
function poll_r4
    ldr r1, [r0]
    str r1, [r0]
    adds r4, #1
    b poll_r4
function poll_ram
    ldr r1, [r0]
    str r1, [r0]
    ldr r2, [r5]
    adds r2, #1
    str r2, [r5]
    movs r2, #0
    b poll_ram
function poll_same
    ldr r1, [r0]
    str r1, [r0]
    movs r2, #7
    str r2, [r5]
    b poll_same
function poll_fp
    ldr r1, [r0]
    str r1, [r0]
    vadd.f32 s0, s0, s1
    b poll_fp
function poll_time
    ldr r1, [r0]
    str r1, [r0]
    ldr r2, [r7]
    movs r2, #0
    b poll_time

@ SysTick for the countdowns: mixes the interrupted PC and R3 into tick_sum.
function tick_handler
    ldr r0, [sp, #24]
    ldr r1, [sp, #12]
    ldr r2, =tick_sum
    ldr r3, [r2]
    add r3, r3, r0
    eor r3, r1, r3, ror #7
    str r3, [r2]
    bx lr

@ r0: the word to log. Uses r1-r3.
function log_word
    ldr r1, =log_count
    ldr r2, [r1]
    cmp r2, #32
    bhs 1f
    ldr r3, =log
    str r0, [r3, r2, lsl #2]
    adds r2, #1
    str r2, [r1]
1:  bx lr

function HardFault_Handler
    b HardFault_Handler
    .size HardFault_Handler, . - HardFault_Handler

function Default_Handler
    b Default_Handler
    .size Default_Handler, . - Default_Handler

    .ltorg
    .align 7                 @ VTOR takes a table on a 128-byte boundary
tick_vectors:
    .word _estack
    .word Reset_Handler
    .rept 13                 @ 2..14
    .word Default_Handler
    .endr
    .word tick_handler       @ 15 SysTick

    .align 2
fp_pattern:
    .float 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0
    .float 9.0, 10.0, 11.0, 12.0, 13.0, 14.0, 15.0, 16.0
