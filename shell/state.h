// The player's state: program-wide variables with the names and widths the
// whole program shares. Each note says which contexts write a variable:
// [start] start-up and teardown, [tick] the playback tick, [keys] the key
// handlers, [paint] the paint handler, [rip] the rip's own thread.
// The tick, key and paint handlers never run at the same time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "firmware/sound.h"
#include "firmware/timer.h"
#include "mp3kit/mp3dec.h"
#include "shell/shared_byte.h"

// Sizes of the shared buffers.
constexpr uint32_t kPathSize = 256;     // a playlist slot, filename, curpath
constexpr uint32_t kMaxFiles = 128;     // playlist entries
constexpr uint32_t kFilesSize = 65536;  // the playlist store: 256 slots
constexpr uint32_t kShowNameSize = 64;
constexpr uint32_t kMaxItems = 128;  // menu items: MenuItems and ItemTypes
constexpr uint32_t kItemSize = 256;  // a menu item's text

// Playlist and current track.
extern char* files;          // [start] the playlist store, slot i at i * 256
extern uint8_t numfiles;     // [start keys] entries in slots 0 .. numfiles - 1
extern int16_t currentfile;  // [tick keys] the entry now current
extern int8_t fromplaylist;  // [start keys] 1 once the playlist view started a track
extern char* filename;       // [start tick keys] the current track's full path
extern char* showfilename;   // [start tick keys] its display name
extern char* curpath;        // [keys] the file browser's folder

// Switches kept in the settings file.
extern uint8_t loop;       // [start keys] repeat
extern int8_t randomplay;  // [start keys] random order
extern int8_t SoftVol;     // [start keys] sample divisor, 1 or 16
extern uint8_t Volume;     // [start keys] firmware volume 0..4

// Track source: owned by playback, or by the rip while one runs (RipBusy).
// Mp3Init, GetSound and FreeMp3 write it at start-up, from the tick, from
// the keys that start a track and on the rip's thread, never two at once.
extern MP3FrameInfo mp3FrameInfo;  // [start tick keys rip] the last frame's report
extern uint8_t* MP3Buf;            // [start tick keys rip] the 32768-byte input
extern uint8_t* MP3Bufpos;         // [start tick keys rip] next undecoded byte
extern HMP3Decoder MP3DEC;         // [start tick keys rip] the decoder
extern int32_t mp3handle;          // [start tick keys rip] -1: the open failed
extern int32_t bytesLeft;          // [start tick keys rip] bytes from MP3Bufpos on
extern int32_t offset;             // [start tick keys rip] the last sync search's result
extern int32_t err;  // [start tick keys rip] every file service's, and each decode's; never read
extern int16_t* Wavebuf;     // [start tick keys rip] a second of channel 1
extern int16_t* framebuf;    // [start tick keys rip] the last frame, interleaved
extern uint32_t samplepos;   // [start tick keys rip] Wavebuf index handed out last
extern uint32_t framepos;    // [start tick keys rip] next index into framebuf
extern uint32_t samplesize;  // [start tick keys rip] values per frame, all channels
extern uint32_t samplerate;  // [start tick keys rip] Hz; 0 until a track opened
extern int8_t PlayMp3;       // [start tick keys rip] 1 while the stream delivers
extern int8_t endoffile;     // [start tick keys rip] 1 once a read returned 0 bytes
extern int8_t channels;      // [start tick keys rip] 1 or 2, framebuf's stride
// [start tick keys rip] samples of Wavebuf that belong to the stream:
// samplerate, except in the store in which the stream ended.
extern uint32_t storefill;
extern int8_t drained;  // [start tick keys rip] 1 once a refill met the end

// Encoder: the IMA ADPCM step index, carried from block to block, never reset.
extern int16_t ima_step;  // [tick rip] 0..88 between blocks

// Output ring and playback tick.
extern WaveState* WaveParams;  // [start] the wave player's state record
extern uint8_t* buffer;        // [tick] start of the wave player's ring
extern uint8_t* ima1;          // [start] the 32828-byte in-memory WAVE image
extern int16_t* wave;          // [tick rip] PCM scratch for one block, 507 samples
extern uint32_t WB;            // [tick rip] offset of the next block written
extern uint32_t PlayTime;      // [tick] samples consumed since the track started
extern int8_t Playing;         // [tick keys] playback is running
extern int8_t Paused;          // [keys] refills are silent
extern int8_t currbuf;         // [tick] 2 just started, 0/1 the half to refill next
extern int8_t offcount;        // [tick] refills made since the stream ended
extern int16_t newfile;        // [tick keys] 1: the next tick switches to filename
// [start tick keys] 1 from AudioStart until a tick stops playback: the tick's
// timer is pending and the track source still belongs to playback.
extern int8_t TickPending;
extern Timer timer;  // [start tick keys] the tick's, armed by AudioStart and PB

// Track selection.
extern int16_t curfilerand;  // [tick keys] candidate of a random pick
extern uint32_t randseed;    // [tick keys] generator state, never seeded

// Rip. Shared between the key handler and the rip's thread, through the
// steps of shell/shared_byte.h only; rip/rip.cpp says how a stop and the
// rip's countdown keep out of each other's way.
extern SharedByte RipLen;   // [keys rip] units chosen, then units still to write
extern SharedByte Ripping;  // [keys rip] units the running rip is to write
// [keys rip] 1 from the moment RipKeys hands a rip over until RipToFile's last
// step: while it is 1 the rip owns the track source, the encoder, `wave` and
// `WB`, and neither playback nor a second rip may start. Ripping alone cannot
// tell this: it is 0 before the rip's first step and again after an early stop
// that came before the first unit was written, while the rip is still at work.
extern SharedByte RipBusy;

// Menu.
using MenuKeyHandler = int32_t (*)(int32_t key);
extern char* MenuItems;               // [start keys] 128 item texts of 256 bytes
extern const char* ButtonsText;       // [keys] soft-key text of the current menu
extern int32_t ItemTypes[kMaxItems];  // [keys] one type word per item
extern MenuKeyHandler MenuOnKeySub;   // [keys] key handler of the current menu
extern uint8_t NumOfItems;            // [keys]
extern uint8_t MenuActive;            // [keys] a menu is shown
extern int8_t Selected;               // [keys] cursor index
extern int8_t ShowCursor;             // [keys] the cursor row is highlighted
