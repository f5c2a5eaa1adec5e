@ The windowing's rows of pairs for the handset's ARM926EJ-S: the same sums
@ as window_pairs in polyphase.cpp (the host's, bit for bit), as chains the
@ compiler does not reach: the ring's values and the window's pairs read
@ with LDM, one cycle a word, and the two outputs' SMLALs taking turns, so
@ that no multiply waits for the one before it (RdHi comes a cycle after
@ SMLAL's 3).
@
@   void layer3::window_pairs(const int32_t* rings, const int32_t* window,
@                             int16_t* output, uint32_t channels);
@
@ (under its C++ name, int32_t being long here, so that it is called and
@ profiled as the host's is)
@
@ rings: row j's 16 values at rings + 16 (j - 1), j = 1..15; window: row j's
@ 16 pairs (c, e) at window + 64 (j - 1); output j = sum of ring * c and
@ output 32 - j = sum of ring * e, from Q44 rounded to 16 bits and clamped,
@ each written `channels` (1 or 2) times.
#define window_pairs _ZN6layer312window_pairsEPKlS1_Psm

        .syntax unified
        .arm
        .text
        .align  2
        .global window_pairs
        .type   window_pairs, %function

@ One row: r0 the ring, r1 the window, advanced past them; the outputs'
@ samples in r4 and r6.
.macro  row
        mov     r4, #0x10000000         @ half of the output's last bit, Q44
        mov     r5, #0
        mov     r6, #0x10000000
        mov     r7, #0
        .rept   8
        ldmia   r0!, {r8, r9}
        ldmia   r1!, {r10, r11, r12, lr}
        smlal   r4, r5, r8, r10
        smlal   r6, r7, r8, r11
        smlal   r4, r5, r9, r12
        smlal   r6, r7, r9, lr
        .endr
        add     r1, r1, #128            @ the next row: 64 words on, 32 read
        @ The sums are below 2^52: the 16-bit value's bits are all in the
        @ word at bit 29.
        mov     r4, r4, lsr #29
        orr     r4, r4, r5, lsl #3
        mov     r6, r6, lsr #29
        orr     r6, r6, r7, lsl #3
        @ Clamped: in range when bits 15..31 are all the sign.
        mov     r5, r4, asr #31
        teq     r5, r4, asr #15
        eorne   r4, r5, #0x7f00
        eorne   r4, r4, #0xff
        mov     r7, r6, asr #31
        teq     r7, r6, asr #15
        eorne   r6, r7, #0x7f00
        eorne   r6, r6, #0xff
.endm

window_pairs:
        push    {r4, r5, r6, r7, r8, r9, r10, r11, lr}
        @ r2 walks up from output 1, r3 down from output 31; they meet at 16.
        cmp     r3, #2
        beq     .Lstereo
        add     r3, r2, #62
        add     r2, r2, #2
.Lmono:
        row
        strh    r4, [r2], #2
        strh    r6, [r3], #-2
        cmp     r2, r3
        bne     .Lmono
        pop     {r4, r5, r6, r7, r8, r9, r10, r11, pc}
.Lstereo:
        add     r3, r2, #124
        add     r2, r2, #4
.Lpair:
        row
        strh    r4, [r2], #2
        strh    r4, [r2], #2
        strh    r6, [r3, #2]
        strh    r6, [r3], #-4
        cmp     r2, r3
        bne     .Lpair
        pop     {r4, r5, r6, r7, r8, r9, r10, r11, pc}
        .size   window_pairs, . - window_pairs
