// The player's variables, with their values at load.
#include "shell/state.h"

char* files;
uint8_t numfiles;
int16_t currentfile;
int8_t fromplaylist;
char* filename;
char* showfilename;
char* curpath;

uint8_t loop;
int8_t randomplay;
int8_t SoftVol;
uint8_t Volume = 2;

MP3FrameInfo mp3FrameInfo;
uint8_t* MP3Buf;
uint8_t* MP3Bufpos;
HMP3Decoder MP3DEC;
int32_t mp3handle;
int32_t bytesLeft;
int32_t offset;
int32_t err;
int16_t* Wavebuf;
int16_t* framebuf;
uint32_t samplepos;
uint32_t framepos;
uint32_t samplesize;
uint32_t samplerate;
int8_t PlayMp3;
int8_t endoffile;
int8_t channels;

int16_t ima_step;

WaveState* WaveParams;
uint8_t* buffer;
uint8_t* ima1;
int16_t* wave;
uint32_t WB;
uint32_t PlayTime;
int8_t Playing;
int8_t Paused;
int8_t currbuf;
int8_t offcount;
int16_t newfile;
Timer timer;

int16_t curfilerand;
uint32_t randseed;

std::atomic<int8_t> RipLen;
std::atomic<int8_t> Ripping;

char* MenuItems;
const char* ButtonsText;
int32_t ItemTypes[128];
MenuKeyHandler MenuOnKeySub;
uint8_t NumOfItems;
uint8_t MenuActive;
int8_t Selected;
int8_t ShowCursor;
