// The player's state: program-wide variables with the names and widths the
// whole program shares. Each note says which contexts write a variable:
// [start] start-up and teardown, [tick] the playback tick, [keys] the key
// handlers, [paint] the paint handler, [rip] the rip's own thread.
// The tick, key and paint handlers never run at the same time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "firmware/sound.h"
#include "firmware/timer.h"
#include "mp3kit/mp3dec.h"

// Sizes of the shared buffers.
constexpr uint32_t kPathSize = 256;         // a playlist slot, filename, curpath
constexpr uint32_t kMaxFiles = 128;         // playlist entries
constexpr uint32_t kFilesSize = 65536;      // the playlist store: 256 slots
constexpr uint32_t kShowNameSize = 64;

// Playlist and current track.
extern char* files;             // [start] the playlist store, slot i at i * 256
extern uint8_t numfiles;        // [start keys] entries in slots 0 .. numfiles - 1
extern int16_t currentfile;     // [tick keys] the entry now current
extern int8_t fromplaylist;     // [start keys] 1 once the playlist view started a track
extern char* filename;          // [start tick keys] the current track's full path
extern char* showfilename;      // [start tick keys] its display name
extern char* curpath;           // [keys] the file browser's folder

// Switches kept in the settings file.
extern uint8_t loop;            // [start keys] repeat
extern int8_t randomplay;       // [start keys] random order
extern int8_t SoftVol;          // [start keys] sample divisor, 1 or 16
extern uint8_t Volume;          // [start keys] firmware volume 0..4, 2 at load

// Track source: owned by playback, or by the rip while one runs.
extern MP3FrameInfo mp3FrameInfo;
extern uint8_t* MP3Buf;         // the 32768-byte input buffer
extern uint8_t* MP3Bufpos;      // next undecoded byte
extern HMP3Decoder MP3DEC;
extern int32_t mp3handle;       // -1 when the open failed
extern int32_t bytesLeft;       // undecoded bytes from MP3Bufpos on
extern int32_t offset;          // result of the last sync search
extern int32_t err;             // error word of every file service; never read
extern int16_t* Wavebuf;        // one second of the first channel
extern int16_t* framebuf;       // the last decoded frame, interleaved
extern uint32_t samplepos;      // index in Wavebuf of the sample handed out last
extern uint32_t framepos;       // next index into framebuf
extern uint32_t samplesize;     // values per frame, all channels
extern uint32_t samplerate;     // Hz; 0 until a track has opened
extern int8_t PlayMp3;          // 1 while the stream delivers audio
extern int8_t endoffile;        // 1 once a read returned no bytes
extern int8_t channels;         // 1 or 2, the stride through framebuf

// Encoder: the IMA ADPCM step index, carried from block to block, never reset.
extern int16_t ima_step;        // [tick rip] 0..88 between blocks

// Output ring and playback tick.
extern WaveState* WaveParams;   // [start] the wave player's state record
extern uint8_t* buffer;         // [tick] start of the wave player's ring
extern uint8_t* ima1;           // [start] the 32828-byte in-memory WAVE image
extern int16_t* wave;           // [tick rip] PCM scratch for one block, 507 samples
extern uint32_t WB;             // [tick rip] offset of the next block written
extern uint32_t PlayTime;       // [tick] samples consumed since the track started
extern int8_t Playing;          // [tick keys] playback is running
extern int8_t Paused;           // [keys] refills are silent
extern int8_t currbuf;          // [tick] 2 just started, 0/1 the half to refill next
extern int8_t offcount;         // [tick] refills made since the stream ended
extern int16_t newfile;         // [tick keys] 1: the next tick switches to filename
extern Timer timer;             // the tick's timer

// Track selection.
extern int16_t curfilerand;     // [tick keys] candidate of a random pick
extern uint32_t randseed;       // [tick keys] generator state, never seeded

// Rip. Shared between the key handler and the rip's thread: each update of
// one side is a single atomic step with respect to the other.
extern std::atomic<int8_t> RipLen;   // [keys rip] units chosen, then units still to write
extern std::atomic<int8_t> Ripping;  // [keys rip] units the running rip is to write

// Menu.
using MenuKeyHandler = int32_t (*)(int32_t key);
extern char* MenuItems;         // [start keys] 128 item texts of 256 bytes
extern const char* ButtonsText; // [keys] soft-key text of the current menu
extern int32_t ItemTypes[128];  // [keys] one type word per item
extern MenuKeyHandler MenuOnKeySub;  // [keys] key handler of the current menu
extern uint8_t NumOfItems;      // [keys]
extern uint8_t MenuActive;      // [keys] a menu is shown
extern int8_t Selected;         // [keys] cursor index
extern int8_t ShowCursor;       // [keys] the cursor row is highlighted
