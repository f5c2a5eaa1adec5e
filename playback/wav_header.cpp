// The header template. Its sizes and sample length describe no real sound:
// the wave player ignores them and plays the image's 32768 data bytes, and a
// rip rewrites only the data size at its end. The byte rate 8110 belongs to
// the template's 16000 Hz (16000 x 256 / 505) and is left as it is when a
// copy takes another rate.
#include "playback/wav_header.h"

const uint8_t WavHdr[kWavHeaderSize] = {
    'R',  'I',  'F',  'F',   // chunk tag
    0x34, 0x4D, 0x4B, 0x00,  // RIFF size: data size + 52
    'W',  'A',  'V',  'E',   // form type
    'f',  'm',  't',  ' ',   // chunk tag
    0x14, 0x00, 0x00, 0x00,  // format chunk size, 20
    0x11, 0x00,              // format tag: IMA ADPCM
    0x01, 0x00,              // channels
    0x80, 0x3E, 0x00, 0x00,  // sample rate, 16000 Hz
    0xAE, 0x1F, 0x00, 0x00,  // byte rate, 8110
    0x00, 0x01,              // block align, 256 bytes
    0x04, 0x00,              // bits per sample
    0x02, 0x00,              // format extension size
    0xF9, 0x01,              // samples per block, 505
    'f',  'a',  'c',  't',   // chunk tag
    0x04, 0x00, 0x00, 0x00,  // fact chunk size
    0x00, 0x89, 0x94, 0x00,  // sample length, 9734400
    'd',  'a',  't',  'a',   // chunk tag
    0x00, 0x4D, 0x4B, 0x00,  // data size, 4934912
};
