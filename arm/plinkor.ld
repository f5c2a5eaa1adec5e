/* The handset image, Plinkor.elf: the player, the service binding and what
 * they need of libgcc, as one block that the loader places at any address.
 *
 * The image is linked at 0 and keeps its relocations (the link runs with
 * --emit-relocs): every word that holds an address names the symbol it
 * points at, so a loader that places the block elsewhere adds what the
 * block moved, and binds the decoder kit's four operations, the only
 * symbols left undefined. Position-independent code would do the same with
 * a GOT to fill in and slower code in every function; kept relocations cost
 * the code nothing.
 *
 * ELF_BEGIN is the block's first byte: releasing the block that starts
 * there releases the whole program. It is defined inside the first section,
 * so that it moves with the image instead of staying at 0.
 */
ENTRY(main)

PHDRS
{
  image PT_LOAD FLAGS(7);
}

SECTIONS
{
  . = 0;
  .text : {
    ELF_BEGIN = .;
    *(.text .text.*)
  } :image
  .rodata : { *(.rodata .rodata.*) } :image
  .data : {
    *(.data .data.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(.init_array .init_array.*))
    __init_array_end = .;
  } :image
  .bss : {
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
  } :image
  /* Unwinding tables: the player has no exceptions, and the ones that
   * libgcc's helpers carry would only pull in the unwinder. */
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) }
}
