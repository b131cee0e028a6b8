/* Link layout of the Quarnel image for the STM32F407VG.
 *
 * Flash from 0x08000000: vector table, code, constants, unwind index, the
 * run-time's function tables, then the load image of .data.
 * RAM from 0x20000000: .data, .bss, then a reservation for heap and stack
 * that only makes the link fail when they would not fit. The main stack
 * grows down from the top of RAM.
 */

ENTRY(Reset_Handler)

/* ---- Memory layout ---------------------------------------------------- */

MEMORY
{
  FLASH  (rx)  : ORIGIN = 0x08000000, LENGTH = 1024K
  RAM    (xrw) : ORIGIN = 0x20000000, LENGTH = 128K  /* SRAM1 and SRAM2 as one block */
  CCMRAM (rw)  : ORIGIN = 0x10000000, LENGTH = 64K   /* core-coupled, holds nothing */
}

_estack = ORIGIN(RAM) + LENGTH(RAM);

/* Reservation sizes; a --defsym of the same name overrides them. */
_Min_Heap_Size = DEFINED(_Min_Heap_Size) ? _Min_Heap_Size : 0x200;
_Min_Stack_Size = DEFINED(_Min_Stack_Size) ? _Min_Stack_Size : 0x400;

/* ---- Sections --------------------------------------------------------- */

SECTIONS
{
  /* The core reads the stack pointer and reset vector from here. */
  .isr_vector :
  {
    . = ALIGN(4);
    KEEP(*(.isr_vector))
    . = ALIGN(4);
  } >FLASH

  .text :
  {
    . = ALIGN(4);
    *(.text)
    *(.text*)
    *(.glue_7)          /* ARM to Thumb veneers */
    *(.glue_7t)         /* Thumb to ARM veneers */
    *(.eh_frame)
    KEEP(*(.init))
    KEEP(*(.fini))
    . = ALIGN(4);
    _etext = .;
  } >FLASH

  .rodata :
  {
    . = ALIGN(4);
    *(.rodata)
    *(.rodata*)
    . = ALIGN(4);
  } >FLASH

  .ARM.extab :
  {
    . = ALIGN(4);
    *(.ARM.extab* .gnu.linkonce.armextab.*)
    . = ALIGN(4);
  } >FLASH

  .ARM :
  {
    . = ALIGN(4);
    __exidx_start = .;
    *(.ARM.exidx*)
    __exidx_end = .;
    . = ALIGN(4);
  } >FLASH

  /* Function tables walked by __libc_init_array (and __libc_fini_array). */
  .preinit_array :
  {
    . = ALIGN(4);
    PROVIDE_HIDDEN(__preinit_array_start = .);
    KEEP(*(.preinit_array*))
    PROVIDE_HIDDEN(__preinit_array_end = .);
    . = ALIGN(4);
  } >FLASH

  .init_array :
  {
    . = ALIGN(4);
    PROVIDE_HIDDEN(__init_array_start = .);
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array*))
    PROVIDE_HIDDEN(__init_array_end = .);
    . = ALIGN(4);
  } >FLASH

  .fini_array :
  {
    . = ALIGN(4);
    PROVIDE_HIDDEN(__fini_array_start = .);
    KEEP(*(SORT(.fini_array.*)))
    KEEP(*(.fini_array*))
    PROVIDE_HIDDEN(__fini_array_end = .);
    . = ALIGN(4);
  } >FLASH

  /* Reset_Handler copies .data from here. */
  _sidata = LOADADDR(.data);

  .data :
  {
    . = ALIGN(4);
    _sdata = .;
    *(.data)
    *(.data*)
    . = ALIGN(4);
    _edata = .;
  } >RAM AT> FLASH

  .bss :
  {
    . = ALIGN(4);
    _sbss = .;
    __bss_start__ = _sbss;
    *(.bss)
    *(.bss*)
    *(COMMON)
    . = ALIGN(4);
    _ebss = .;
    __bss_end__ = _ebss;
  } >RAM

  /* Holds nothing; fails the link when heap and stack do not fit. */
  ._user_heap_stack :
  {
    . = ALIGN(8);
    _end = .;           /* end of static data */
    PROVIDE(end = .);   /* for the C library's sbrk, if it is ever linked */
    . = . + _Min_Heap_Size;
    . = . + _Min_Stack_Size;
    . = ALIGN(8);
  } >RAM

  /* Whatever of the C and compiler libraries no section above took. */
  /DISCARD/ :
  {
    libc.a(*)
    libc_nano.a(*)
    libm.a(*)
    libgcc.a(*)
  }

  .ARM.attributes 0 : { *(.ARM.attributes) }
}

/* ---- Checks ----------------------------------------------------------- */

ASSERT(ADDR(.isr_vector) == ORIGIN(FLASH), "vector table is not at the start of flash")
ASSERT(SIZEOF(.isr_vector) == 392, "vector table is not 98 words (392 bytes)")
ASSERT(ADDR(.data) == ORIGIN(RAM), ".data does not start at the bottom of RAM")
ASSERT(_sidata % 4 == 0 && _sdata % 4 == 0 && _edata % 4 == 0 &&
       _sbss % 4 == 0 && _ebss % 4 == 0, "a .data or .bss bound is not a multiple of 4")
ASSERT(_end + _Min_Heap_Size + _Min_Stack_Size <= _estack,
       "heap and stack reservation does not fit in RAM")
