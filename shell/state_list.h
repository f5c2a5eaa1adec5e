// Every player variable with its value at load, as one list:
// X(type, name, value at load). shell/state.cpp defines the variables from
// it, and the tests' reset sets them back from it, so the two cannot drift
// apart. ItemTypes, an array, is left out: all zero at load.
#pragma once

#include "shell/state.h"

// Expands X once per row with nothing between the expansions, so X must bring its own semicolon:
// through DEFINE_AT_LOAD the Volume row becomes "uint8_t Volume = 2;", the one start value here
// that is not zero, null or empty. Type and name must match the extern in shell/state.h, or
// shell/state.cpp does not compile; an extern without a row there gets no definition from this
// list. Braces do not shield commas from the preprocessor, so a value such as {1, 2} would reach X
// as two arguments, while {} passes as one. Each row but the last needs its trailing backslash, or
// the list ends early.
#define PLAYER_STATE(X)                    \
  X(char*, files, nullptr)                 \
  X(uint8_t, numfiles, 0)                  \
  X(int16_t, currentfile, 0)               \
  X(int8_t, fromplaylist, 0)               \
  X(char*, filename, nullptr)              \
  X(char*, showfilename, nullptr)          \
  X(char*, curpath, nullptr)               \
  X(uint8_t, loop, 0)                      \
  X(int8_t, randomplay, 0)                 \
  X(int8_t, SoftVol, 0)                    \
  X(uint8_t, Volume, 2)                    \
  X(MP3FrameInfo, mp3FrameInfo, {})        \
  X(uint8_t*, MP3Buf, nullptr)             \
  X(uint8_t*, MP3Bufpos, nullptr)          \
  X(HMP3Decoder, MP3DEC, nullptr)          \
  X(int32_t, mp3handle, 0)                 \
  X(int32_t, bytesLeft, 0)                 \
  X(int32_t, offset, 0)                    \
  X(int32_t, err, 0)                       \
  X(int16_t*, Wavebuf, nullptr)            \
  X(int16_t*, framebuf, nullptr)           \
  X(uint32_t, samplepos, 0)                \
  X(uint32_t, framepos, 0)                 \
  X(uint32_t, samplesize, 0)               \
  X(uint32_t, samplerate, 0)               \
  X(int8_t, PlayMp3, 0)                    \
  X(int8_t, endoffile, 0)                  \
  X(int8_t, channels, 0)                   \
  X(uint32_t, storefill, 0)                \
  X(int8_t, drained, 0)                    \
  X(int16_t, ima_step, 0)                  \
  X(WaveState*, WaveParams, nullptr)       \
  X(uint8_t*, buffer, nullptr)             \
  X(uint8_t*, ima1, nullptr)               \
  X(int16_t*, wave, nullptr)               \
  X(uint32_t, WB, 0)                       \
  X(uint32_t, PlayTime, 0)                 \
  X(int8_t, Playing, 0)                    \
  X(int8_t, Paused, 0)                     \
  X(int8_t, currbuf, 0)                    \
  X(int8_t, offcount, 0)                   \
  X(int16_t, newfile, 0)                   \
  X(int8_t, TickPending, 0)                \
  X(Timer, timer, {})                      \
  X(int16_t, curfilerand, 0)               \
  X(uint32_t, randseed, 0)                 \
  X(SharedByte, RipLen, {})                \
  X(SharedByte, Ripping, {})               \
  X(SharedByte, RipBusy, {})               \
  X(char*, MenuItems, nullptr)             \
  X(const char*, ButtonsText, nullptr)     \
  X(MenuKeyHandler, MenuOnKeySub, nullptr) \
  X(uint8_t, NumOfItems, 0)                \
  X(uint8_t, MenuActive, 0)                \
  X(int8_t, Selected, 0)                   \
  X(int8_t, ShowCursor, 0)
