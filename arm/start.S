@ The image's entry, where the firmware calls main(exename, track): it
@ clears the zero-initialised data first, so that the image does not depend
@ on what the loader left in the rest of its segment, then goes on to main
@ with the arguments and the return address as they came (r0, r1, lr).
        .syntax unified
        .arm
        .section .text._start, "ax", %progbits

        .global _start
        .type _start, %function
        .balign 4
_start:
        ldr     r2, =__bss_start
        ldr     r3, =__bss_end
        mov     r12, #0
1:      cmp     r2, r3
        strlo   r12, [r2], #4
        blo     1b
        b       main
        .ltorg
        .size _start, . - _start
