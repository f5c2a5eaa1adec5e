@ The handset binding: each firmware service (firmware/services.h) is one
@ supervisor call carrying its number. Arguments and the result stay in
@ r0-r3 and on the stack, as the caller left them.
        .syntax unified
        .arm
        .text

        .macro service name, number
        .global \name
        .type \name, %function
        .balign 4
\name:
        svc     #\number
        bx      lr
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
