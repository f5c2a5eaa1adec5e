@ The long blocks' 36-point IMDCT for the handset's ARM926EJ-S: the same
@ operations as imdct_long in synthesis.cpp, in the same order where it
@ matters (every high word, every shift), so its outputs are the same bit
@ for bit; only the registers are ours to plan. The compiler's version
@ keeps spilling the transform's values and its constants to the stack;
@ here the DCT-II of 9 runs with its nine inputs in registers, loaded and
@ stored with one LDM and one STM.
@
@   void layer3::imdct_long_arm(int32_t* lines, const int32_t* window,
@                               int32_t* overlap, uint32_t invert)
@
@ (its C++ name, _ZN6layer314imdct_long_armEPlPKlS0_m, so that it counts
@ and shows as the kit's own).
@
@ lines: the subband's 18 lines times c_k (Q27), replaced by its 18
@ outputs (Q28); window: one row of kImdctWindows; overlap: the subband's
@ 18 overlap values, replaced by the next; invert: nonzero in an odd
@ subband (odd outputs change sign). The frame: sp+0 the sums (then the
@ even DCT outputs), sp+36 the differences (then the odd ones), sp+72
@ d_0..d_8, sp+108 the four arguments.
        .syntax unified
        .arm
        .section .text.imdct_long_arm, "ax", %progbits

@ The DCT-II of 9 (dct2_9 in synthesis.cpp) of the nine words at r12, in
@ place; lr points to kCos18 (times 2^32, the factors from 1/2 up less 1:
@ their products add the operand back). The outputs come out in the order the STM
@ of their registers gives: slot 0 y7, 1 y3, 2 y1, 3 y5, 4 y8, 5 y2, 6 y4,
@ 7 y0, 8 y6 (the Y names below). Clobbers r0-r11.
        .macro DCT9
        ldmia   r12, {r1-r9}            @ u0..u8
        ldr     r0, [lr, #32]           @ cos(8 pi / 18), ahead of its use
        add     r10, r1, r9             @ s0
        sub     r1, r1, r9              @ e0
        add     r9, r2, r8              @ s1
        sub     r2, r2, r8              @ e1
        add     r8, r3, r7              @ s2
        sub     r3, r3, r7              @ e2
        add     r7, r4, r6              @ s3
        sub     r4, r4, r6              @ e3
        add     r6, r10, r8
        add     r6, r6, r7              @ outer = s0 + s2 + s3
        add     r11, r9, r5             @ inner = s1 + u4
        rsb     r5, r5, r9, asr #1      @ half = (s1 >> 1) - u4
        add     r9, r6, r11             @ y0
        rsb     r11, r11, r6, asr #1    @ y6 = (outer >> 1) - inner
        sub     r6, r10, r7             @ a = s0 - s3
        sub     r10, r10, r8            @ b = s0 - s2
        sub     r7, r6, r10             @ a - b
        smull   r8, r0, r6, r0          @ m1
        ldr     r6, [lr, #8]            @ cos(2 pi / 18) - 1
        smull   r8, r6, r10, r6
        add     r6, r6, r10             @ m2
        ldr     r10, [lr, #16]          @ cos(4 pi / 18) - 1
        smull   r8, r10, r7, r10
        add     r10, r10, r7            @ m3
        add     r7, r6, r10
        add     r7, r7, r5              @ y2 = m2 + m3 + half
        sub     r8, r6, r0
        sub     r8, r8, r5              @ y4 = m2 - m1 - half
        add     r6, r0, r10
        sub     r6, r6, r5              @ y8 = m1 + m3 - half
        add     r5, r1, r3              @ c = e0 + e2
        add     r10, r1, r4             @ d = e0 + e3
        sub     r1, r1, r3
        sub     r1, r1, r4              @ e0 - e2 - e3
        ldr     r0, [lr, #12]           @ cos(3 pi / 18) - 1
        smull   r3, r4, r2, r0
        add     r4, r4, r2              @ p
        smull   r3, r2, r1, r0
        add     r2, r2, r1              @ y3
        sub     r1, r5, r10             @ c - d
        ldr     r0, [lr, #28]           @ cos(7 pi / 18)
        smull   r3, r0, r5, r0          @ n1
        ldr     r5, [lr, #4]            @ cos(pi / 18) - 1
        smull   r3, r5, r10, r5
        add     r5, r5, r10             @ n2
        ldr     r10, [lr, #20]          @ cos(5 pi / 18) - 1
        smull   r3, r10, r1, r10
        add     r10, r10, r1            @ n3
        add     r3, r5, r10
        add     r3, r3, r4              @ y1 = n2 + n3 + p
        sub     r5, r5, r0
        sub     r5, r5, r4              @ y5 = n2 - n1 - p
        add     r1, r0, r10
        sub     r1, r1, r4              @ y7 = n1 + n3 - p
        stmia   r12, {r1, r2, r3, r5, r6, r7, r8, r9, r11}
        .endm

@ Slot of y_m in a DCT9 output.
        .equ    Y0, 7*4
        .equ    Y1, 2*4
        .equ    Y2, 5*4
        .equ    Y3, 1*4
        .equ    Y4, 6*4
        .equ    Y5, 3*4
        .equ    Y6, 8*4
        .equ    Y7, 0*4
        .equ    Y8, 4*4

@ Stage 1, pair k: r(4+k) holds a_k; sum into r(4+k), the difference
@ times cos(pi (2k+1) / 36) (Q27: kImdctOddTwiddles, whose first six
@ factors want the difference added back) to sp+36+4k. r0 lines, lr the
@ factors.
        .macro PAIR k, reg
        ldr     r1, [r0, #(17-\k)*4]
        ldr     r3, [lr, #\k*4]
        sub     r2, \reg, r1
        add     \reg, \reg, r1
        smull   r1, r3, r2, r3
        .if \k < 6
        add     r3, r3, r2
        .endif
        str     r3, [sp, #36+\k*4]
        .endm

@ The running differences: d_(2m) = 2 y_m (even) - d_(2m-1) and, with o_m
@ = 2 y_m (odd) - o_(m-1), d_(2m+1) = 2 o_m - d_(2m). r10 holds the last d,
@ r11 the last o; r12 is scratch.
        .macro EVEN m
        ldr     r12, [sp, #Y\m]
        rsb     r10, r10, r12, lsl #1
        .endm
        .macro ODD m
        ldr     r12, [sp, #36+Y\m]
        rsb     r11, r11, r12, lsl #1
        rsb     r10, r10, r11, lsl #1
        .endm
@ The same with y_m loaded ahead into \reg.
        .macro EVEN_IN reg
        rsb     r10, r10, \reg, lsl #1
        .endm
        .macro ODD_IN reg
        rsb     r11, r11, \reg, lsl #1
        rsb     r10, r10, r11, lsl #1
        .endm

@ Outputs i and k (both below 18) of d = r10: lines[i] = overlap[i] +
@ (high(d, window[i]) << 2), negated for odd i when the flags say NE.
@ r7 lines, r8 window, r9 overlap.
        .macro OUT i, k
        ldr     r1, [r8, #\i*4]
        ldr     r3, [r8, #\k*4]
        ldr     r2, [r9, #\i*4]
        smull   r0, r1, r10, r1
        ldr     r4, [r9, #\k*4]
        smull   r0, r3, r10, r3
        add     r2, r2, r1, lsl #2
        add     r4, r4, r3, lsl #2
        .if \i & 1
        rsbne   r2, r2, #0
        .endif
        .if \k & 1
        rsbne   r4, r4, #0
        .endif
        str     r2, [r7, #\i*4]
        str     r4, [r7, #\k*4]
        .endm

@ The next overlap from d_j = \reg: values 26 - j and 27 + j of the 36.
        .macro NEXT j, reg
        ldr     r1, [r8, #(26-\j)*4]
        ldr     r3, [r8, #(27+\j)*4]
        smull   r0, r1, \reg, r1
        smull   r0, r3, \reg, r3
        lsl     r1, r1, #2
        str     r1, [r9, #(8-\j)*4]
        lsl     r3, r3, #2
        str     r3, [r9, #(9+\j)*4]
        .endm

        .global _ZN6layer314imdct_long_armEPlPKlS0_m
        .type _ZN6layer314imdct_long_armEPlPKlS0_m, %function
        .balign 4
_ZN6layer314imdct_long_armEPlPKlS0_m:
        push    {r4-r11, lr}
        push    {r0-r3}
        sub     sp, sp, #108

        @ The sums of mirrored lines and their differences' first factor.
        ldr     lr, =_ZN6layer317kImdctOddTwiddlesE
        ldmia   r0, {r4-r12}            @ a_0..a_8
        PAIR    0, r4
        PAIR    1, r5
        PAIR    2, r6
        PAIR    3, r7
        PAIR    4, r8
        PAIR    5, r9
        PAIR    6, r10
        PAIR    7, r11
        PAIR    8, r12
        stmia   sp, {r4-r12}

        @ The two DCT-IIs of 9.
        ldr     lr, =_ZN6layer36kCos18E
        mov     r12, sp
        DCT9
        add     r12, sp, #36
        DCT9

        @ d_0..d_8 to sp+72.
        ldr     r10, [sp, #Y0]          @ d_0 = y_0
        ldr     r11, [sp, #36+Y0]       @ o_0 = y_0 (odd)
        str     r10, [sp, #72]
        rsb     r10, r10, r11, lsl #1   @ d_1
        str     r10, [sp, #76]
        EVEN    1
        str     r10, [sp, #80]
        ODD     1
        str     r10, [sp, #84]
        EVEN    2
        str     r10, [sp, #88]
        ODD     2
        str     r10, [sp, #92]
        EVEN    3
        str     r10, [sp, #96]
        ODD     3
        str     r10, [sp, #100]
        EVEN    4
        str     r10, [sp, #104]

        @ d_9..d_17 give the outputs, with the old overlap.
        add     r7, sp, #108
        ldmia   r7, {r7, r8, r9, r12}   @ lines, window, overlap, invert
        cmp     r12, #0
        @ Each y loaded one step ahead (r5, r6 in turn).
        ldr     r5, [sp, #36+Y4]
        ldr     r6, [sp, #Y5]
        ODD_IN  r5
        OUT     0, 17
        ldr     r5, [sp, #36+Y5]
        EVEN_IN r6
        OUT     1, 16
        ldr     r6, [sp, #Y6]
        ODD_IN  r5
        OUT     2, 15
        ldr     r5, [sp, #36+Y6]
        EVEN_IN r6
        OUT     3, 14
        ldr     r6, [sp, #Y7]
        ODD_IN  r5
        OUT     4, 13
        ldr     r5, [sp, #36+Y7]
        EVEN_IN r6
        OUT     5, 12
        ldr     r6, [sp, #Y8]
        ODD_IN  r5
        OUT     6, 11
        ldr     r5, [sp, #36+Y8]
        EVEN_IN r6
        OUT     7, 10
        ODD_IN  r5
        OUT     8, 9

        @ d_0..d_8 give the next overlap.
        add     r12, sp, #72
        ldmia   r12, {r2, r4-r7, r10-r12, lr}
        NEXT    0, r2
        NEXT    1, r4
        NEXT    2, r5
        NEXT    3, r6
        NEXT    4, r7
        NEXT    5, r10
        NEXT    6, r11
        NEXT    7, r12
        NEXT    8, lr

        add     sp, sp, #124
        pop     {r4-r11, pc}
        .ltorg
        .size _ZN6layer314imdct_long_armEPlPKlS0_m, . - _ZN6layer314imdct_long_armEPlPKlS0_m

@ The short blocks' three 12-point IMDCTs, as imdct_short in
@ synthesis.cpp, bit for bit:
@
@   void layer3::imdct_short_arm(const int32_t* in, int32_t* overlap,
@                                int32_t* out, uint32_t invert)
@
@ in: the subband's 18 reordered lines (window w's line k at 3k + w, Q28);
@ overlap: replaced by the next; out: the 18 outputs (Q28); invert as
@ above. Each window's d_0..d_5 are pushed in turn, so that window 2's
@ lie at sp+0, window 1's at sp+24, window 0's at sp+48; the arguments
@ follow at sp+72.
        .section .text.imdct_short_arm, "ax", %progbits

@ The DCT-IV of 6 (dct4_6) of the window at r12 (lines 12 bytes apart);
@ lr points to kImdctShortTwiddles. Pushes d_0..d_5.
        .macro DCT6
        ldr     r1, [r12, #0]
        ldr     r2, [r12, #12]
        ldr     r3, [r12, #24]
        ldr     r4, [r12, #36]
        ldr     r5, [r12, #48]
        ldr     r6, [r12, #60]
        ldr     r7, [lr, #0]
        smull   r8, r7, r1, r7          @ a0
        ldr     r1, [lr, #4]
        smull   r8, r1, r2, r1          @ a1
        ldr     r2, [lr, #8]
        smull   r8, r2, r3, r2          @ a2
        ldr     r3, [lr, #12]
        smull   r8, r3, r4, r3          @ a3
        ldr     r4, [lr, #16]
        smull   r8, r4, r5, r4          @ a4
        ldr     r5, [lr, #20]
        smull   r8, r5, r6, r5          @ a5
        add     r6, r7, r5              @ s0
        sub     r7, r7, r5              @ e0
        add     r8, r1, r4              @ s1
        sub     r1, r1, r4              @ e1
        add     r9, r2, r3              @ s2
        sub     r2, r2, r3              @ e2
        add     r10, r6, r9             @ s0 + s2
        add     r0, r10, r8             @ d0 = y0
        rsb     r10, r8, r10, asr #1    @ y4 = ((s0 + s2) >> 1) - s1
        sub     r6, r6, r9              @ s0 - s2
        ldr     r9, =_ZN6layer35kCos6E
        ldr     r3, [r9, #0]            @ cos(pi / 6)
        smull   r4, r3, r6, r3          @ y2 / 2
        add     r6, r7, r2              @ e0 + e2
        ldr     r5, [r9, #8]            @ cos(pi / 6) cos(pi / 4)
        smull   r4, r5, r6, r5          @ p
        sub     r6, r7, r2
        add     r6, r1, r6, asr #1      @ ((e0 - e2) >> 1) + e1
        ldr     r8, [r9, #4]            @ cos(pi / 4)
        smull   r4, r11, r6, r8         @ q
        sub     r7, r7, r1
        sub     r7, r7, r2              @ e0 - e1 - e2
        smull   r4, r8, r7, r8          @ y3 / 2
        add     r6, r5, r11
        rsb     r1, r0, r6, lsl #2      @ d1 = 2 y1 - d0, y1 = (p + q) << 1
        rsb     r2, r1, r3, lsl #2      @ d2
        rsb     r3, r2, r8, lsl #2      @ d3
        rsb     r4, r3, r10, lsl #1     @ d4
        sub     r6, r5, r11
        rsb     r5, r4, r6, lsl #2      @ d5, y5 = (p - q) << 1
        push    {r0-r5}
        .endm

@ Values i and 6 + i of the three windows (i = 0..5): r0 window[i], r1
@ window[6 + i]; outputs 6 + i and 12 + i, then the next overlap's i and
@ 6 + i. r9 overlap, r10 out. \a: d index of value i, \b: of value 6 + i.
        .macro SHORT i, a, b
        ldr     r0, [r8, #\i*4]
        ldr     r1, [r8, #(6+\i)*4]
        ldr     r2, [sp, #48+\a*4]      @ window 0, value i
        ldr     r3, [sp, #48+\b*4]      @ window 0, value 6 + i
        ldr     r4, [sp, #24+\a*4]      @ window 1, value i
        smull   r6, r5, r2, r0
        smull   r12, r11, r3, r1
        smlal   r12, r11, r4, r0
        ldr     r2, [r9, #(6+\i)*4]
        ldr     r3, [r9, #(12+\i)*4]
        ldr     r4, [sp, #24+\b*4]      @ window 1, value 6 + i
        add     r2, r2, r5, lsl #2
        add     r3, r3, r11, lsl #2
        .if \i & 1
        rsbne   r2, r2, #0
        rsbne   r3, r3, #0
        .endif
        str     r2, [r10, #(6+\i)*4]
        str     r3, [r10, #(12+\i)*4]
        ldr     r2, [sp, #\a*4]         @ window 2, value i
        ldr     r3, [sp, #\b*4]         @ window 2, value 6 + i
        smull   r12, r11, r4, r1
        smlal   r12, r11, r2, r0
        smull   r6, r5, r3, r1
        lsl     r11, r11, #2
        lsl     r5, r5, #2
        str     r11, [r9, #\i*4]
        str     r5, [r9, #(6+\i)*4]
        .endm

        .global _ZN6layer315imdct_short_armEPKlPlS2_m
        .type _ZN6layer315imdct_short_armEPKlPlS2_m, %function
        .balign 4
_ZN6layer315imdct_short_armEPKlPlS2_m:
        push    {r4-r11, lr}
        push    {r0-r3}
        ldr     lr, =_ZN6layer319kImdctShortTwiddlesE
        mov     r12, r0
        DCT6
        ldr     r12, [sp, #24+24*0]     @ in, below one window's d
        add     r12, r12, #4
        DCT6
        ldr     r12, [sp, #24+24*1]
        add     r12, r12, #8
        DCT6

        ldr     r9, [sp, #76]           @ overlap
        ldr     r10, [sp, #80]          @ out
        ldr     r12, [sp, #84]          @ invert
        ldr     r8, =_ZN6layer317kImdctShortWindowE
        cmp     r12, #0
        @ Outputs 0..5: the overlap alone.
        ldmia   r9, {r0-r5}
        rsbne   r1, r1, #0
        rsbne   r3, r3, #0
        rsbne   r5, r5, #0
        stmia   r10, {r0-r5}
        SHORT   0, 3, 2
        SHORT   1, 4, 1
        SHORT   2, 5, 0
        SHORT   3, 5, 0
        SHORT   4, 4, 1
        SHORT   5, 3, 2
        @ The last six values of the 36 get no window.
        mov     r0, #0
        mov     r1, #0
        mov     r2, #0
        mov     r3, #0
        mov     r4, #0
        mov     r5, #0
        add     r9, r9, #48
        stmia   r9, {r0-r5}
        add     sp, sp, #88
        pop     {r4-r11, pc}
        .ltorg
        .size _ZN6layer315imdct_short_armEPKlPlS2_m, . - _ZN6layer315imdct_short_armEPKlPlS2_m
