@ The handset binding: each firmware service is one supervisor call carrying
@ its number. Arguments and the result stay in r0-r3 and on the stack, as the
@ caller left them.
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

        service fw_alloc, 0x14
        service fw_free, 0x15
        service fw_free_routine, 0x8015
        service fw_zero, 0x11D
        service fw_copy, 0x11E
        service fw_open, 0x0A
        service fw_read, 0x0B
        service fw_write, 0x0C
        service fw_close, 0x0D
        service fw_seek, 0x0F
        service fw_unlink, 0x16B
        service fw_rename, 0x16C
        service fw_find_first, 0x6B
        service fw_find_next, 0x6C
        service fw_find_close, 0x6D
        service fw_format, 0x16
        service fw_ws_new, 0x125
        service fw_ws_format, 0x124
        service fw_ws_free, 0x129
        service fw_colour, 0x12E
        service fw_screen_w, 0x8188
        service fw_screen_h, 0x8189
        service fw_draw_box, 0x150
        service fw_draw_text, 0x14C
        service fw_repaint, 0x172
        service fw_timer, 0x4D
        service fw_timer_stop, 0x4E
        service fw_play_mem, 0x99
        service fw_volume, 0x9A
        service fw_create_task, 0x107
        service fw_create_screen, 0x137
        service fw_run_later, 0x171

@ The wave player's state pointer stands at a fixed firmware address.
        .global fw_wave_state_word
        .type fw_wave_state_word, %function
        .balign 4
fw_wave_state_word:
        ldr     r0, =0xA0FD426C
        bx      lr
        .size fw_wave_state_word, . - fw_wave_state_word
        .ltorg
