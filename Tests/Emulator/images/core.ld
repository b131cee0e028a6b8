/* Small images for the emulator's own tests: code in flash, variables in SRAM. */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 1024K
    RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 128K
}
SECTIONS
{
    .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > FLASH
    .ram (NOLOAD) : { *(.ram) } > RAM
    _estack = ORIGIN(RAM) + LENGTH(RAM);
}
