/* TAV0LIN.COM: DOS loads a .COM whole at offset 0x100 of one segment and starts it there. The
   start-up code comes first; the stack sits at the top of the sections, below 64 KB, so that
   nothing the program writes lies in it. The large buffers are not here: the program places
   them past 64 KB at run time. */
OUTPUT_FORMAT(binary)
ENTRY(start)
SECTIONS
{
    . = 0x100;
    .start : { KEEP(*(.start)) }
    .text : { *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    /* Nothing is constructed before dosMain: every table is constant. */
    .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
    ASSERT(SIZEOF(.init_array) == 0, "a static constructor: DOS runs none")
    tav0lin_file_end = .;
    .bss (NOLOAD) : {
        tav0lin_bss_start = .;
        *(.bss .bss.*) *(COMMON)
        tav0lin_bss_end = .;
        . = ALIGN(16);
        *(.stack)
    }
    tav0lin_segment_end = .;
    ASSERT(tav0lin_segment_end <= 0x10000, "the program, its data and its stack pass 64 KB")
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.gnu.*) }
}
