/* The handset image, Plinkor.elf: the player, the service binding and what
 * they need of libgcc, as one block that any plain ELF loader places at an
 * address of its choosing.
 *
 * The link is position-independent (-pie) over code compiled for a fixed
 * address: branches and calls are relative already, and every word that
 * holds an address of the image (literal pools, tables of pointers) is one
 * R_ARM_RELATIVE record of the dynamic table's DT_REL, which a loader
 * adjusts by what the block moved. Nothing else is for a loader to apply
 * (scripts/arm-check fails on any symbol left for it to bind). Code
 * compiled position-independent would reach every global
 * through a GOT, slower in every function; the relocated literal pools cost
 * the code nothing.
 *
 * The loader copies the block and may leave the rest of the segment as it
 * found it: the entry, _start (arm/start.S), clears .bss itself. The image
 * has no constructors for a loader to run (checked below).
 *
 * ELF_BEGIN is the block's first byte: releasing the block that starts
 * there releases the whole program. It is defined inside the first section,
 * so that it moves with the image instead of staying at 0.
 *
 * The decoder kit's code (the objects scripts/arm-check names layer3_*.o)
 * lies between KIT_BEGIN and KIT_END, so that the emulator can tell the
 * kit's cycles from the rest of the player's.
 */
ENTRY(_start)

PHDRS
{
  image PT_LOAD FLAGS(7);
  dynamic PT_DYNAMIC;
}

SECTIONS
{
  . = 0;
  .text : {
    ELF_BEGIN = .;
    *(EXCLUDE_FILE(*layer3_*.o) .text EXCLUDE_FILE(*layer3_*.o) .text.*)
    KIT_BEGIN = .;
    *layer3_*.o(.text .text.*)
    KIT_END = .;
  } :image
  .plt : { *(.plt) } :image
  .rodata : { *(.rodata .rodata.*) } :image
  /* The loader's tables. */
  .dynsym : { *(.dynsym) } :image
  .dynstr : { *(.dynstr) } :image
  .hash : { *(.hash) } :image
  .rel.dyn : { *(.rel.dyn) } :image
  .rel.plt : { *(.rel.plt) } :image
  .dynamic : { *(.dynamic) } :image :dynamic
  .got : { *(.got.plt) *(.got) } :image
  .data : { *(.data .data.*) } :image
  .init_array : { *(.init_array .init_array.*) *(.preinit_array) } :image
  .bss : {
    . = ALIGN(4);
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } :image
  /* Unwinding tables: the player has no exceptions, and the ones that
   * libgcc's helpers carry would only pull in the unwinder. No loader
   * needs the rest; the player is built without debug information, and the
   * link strips libgcc's. */
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) *(.interp) }
}

ASSERT(SIZEOF(.init_array) == 0, "the image has constructors, which no part of its entry runs")
