@ The handset binding: each firmware service (firmware/services.h) is one
@ supervisor call carrying its number. Arguments and the result stay in
@ r0-r3 and on the stack, as the caller left them; the stub keeps its
@ return address on the stack around the call, just below the caller's
@ stack arguments, because a supervisor call taken in SVC mode overwrites
@ LR, so that the stub returns in every processor mode.
        .syntax unified
        .arm
        .text

        .macro service name, number
        .global \name
        .type \name, %function
        .balign 4
\name:
        push    {lr}
        svc     #\number
        pop     {pc}
        .size \name, . - \name
        .endm

#include "firmware/services.h"
#define BIND(number, name, ...) service fw_##name, number;
        PLINKOR_SERVICES(BIND)

@ The wave player's state pointer stands at a fixed firmware address.
        .global fw_wave_state_word
        .type fw_wave_state_word, %function
        .balign 4
fw_wave_state_word:
        ldr     r0, =0xA0FD426C
        bx      lr
        .size fw_wave_state_word, . - fw_wave_state_word
        .ltorg
