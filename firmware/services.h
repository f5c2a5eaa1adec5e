// Every firmware service, one line each: its supervisor call number, its
// name and its arguments. The name is the function fw_NAME that a header of
// firmware/ declares and the name the trace shows; from this one table come
// the handset binding (arm/services.S), the emulator's dispatch
// (host/emu/services.cpp) and the host firmware's trace and fault labels
// (host/firmware/trace.h). Adding a service is one line here, its
// declaration and its host implementation.
//
// The arguments say, in order, what each one is, so that the emulator can
// check the memory a call hands over before the service touches it:
//   Word        a 32-bit value: a number, a handle, flags, a colour
//   Text        a zero-terminated 8-bit text, read
//   ErrorWord   a 32-bit error word, written
//   Bytes<N>    a block whose size in bytes is argument N
//   Sized<S>    a block of S bytes
//   Record      a record of the pointed-to type, at its handset size
//   HeapBlock   a block of the firmware heap, handed back
//   Routine     code of the program, run by the firmware later
//   WideIn      a wide string read: its header and its characters
//   WideOut     a wide string written: its header and its capacity
//   Buffer      the 8-bit text a format writes
//   Values      a format's values, the words after the format
// Only a file that includes it gives them a meaning, so the table itself
// stays plain enough for the assembler.
#pragma once

#define PLINKOR_SERVICES(X)                                                   \
  X(0x14, alloc, Word)                                                        \
  X(0x15, free, HeapBlock)                                                    \
  X(0x8015, free_routine)                                                     \
  X(0x11D, zero, Bytes<1>, Word)                                              \
  X(0x11E, copy, Bytes<2>, Bytes<2>, Word)                                    \
  X(0x0A, open, Text, Word, Word, ErrorWord)                                  \
  X(0x0B, read, Word, Bytes<2>, Word, ErrorWord)                              \
  X(0x0C, write, Word, Bytes<2>, Word, ErrorWord)                             \
  X(0x0D, close, Word, ErrorWord)                                             \
  X(0x0F, seek, Word, Word, Word, ErrorWord, ErrorWord)                       \
  X(0x16B, unlink, Text, ErrorWord)                                           \
  X(0x16C, rename, Text, Text, ErrorWord)                                     \
  X(0x6B, find_first, Record, Text, ErrorWord)                                \
  X(0x6C, find_next, Record, ErrorWord)                                       \
  X(0x6D, find_close, Record, ErrorWord)                                      \
  X(0x16, format, Buffer, Text, Values)                                       \
  X(0x125, ws_new, Word)                                                      \
  X(0x124, ws_format, WideOut, Text, Values)                                  \
  X(0x129, ws_free, HeapBlock)                                                \
  X(0x12E, colour, Word)                                                      \
  X(0x8188, screen_w)                                                         \
  X(0x8189, screen_h)                                                         \
  X(0x150, draw_box, Word, Word, Word, Word, Word, Word, Word, Word, Word)    \
  X(0x14C, draw_text, WideIn, Word, Word, Word, Word, Word, Word, Word, Word) \
  X(0x172, repaint)                                                           \
  X(0x4D, timer, Record, Word, Routine)                                       \
  X(0x4E, timer_stop, Record)                                                 \
  X(0x99, play_mem, Word, Bytes<2>, Word, Word, Word, Word)                   \
  X(0x9A, volume, Word)                                                       \
  X(0x107, create_task, Record, Sized<sizeof(TaskRecord)>, Word)              \
  X(0x137, create_screen, Record)                                             \
  X(0x171, run_later, Routine, Word)
