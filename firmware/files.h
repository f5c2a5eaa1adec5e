// File services. Paths are 8-bit handset paths ("0:\Zbin\Plinkor.dat").
// Every call takes the address of an error word as its last argument;
// nothing reads it.
#pragma once

#include <cstdint>

// Open flags and modes, as the player passes them.
constexpr uint32_t kOpenRead = 0x8000;    // binary, read only
constexpr uint32_t kOpenCreate = 0x810A;  // binary, read/write, create, empty it
constexpr uint32_t kModeRead = 0x80;
constexpr uint32_t kModeCreate = 0x180;  // the new file may be read and written

// The bits of the mode that a create gives the new file.
constexpr uint32_t kModeMayRead = 0x100;
constexpr uint32_t kModeMayWrite = 0x080;

// The bits of the open flags that the firmware tells apart.
constexpr uint32_t kOpenFlagReadWrite = 0x0002;
constexpr uint32_t kOpenFlagTruncate = 0x0008;
constexpr uint32_t kOpenFlagCreate = 0x0100;
constexpr uint32_t kOpenFlagBinary = 0x8000;

extern "C" {

// A handle, or -1 when the file cannot be opened.
int32_t fw_open(const char* path, uint32_t flags, uint32_t mode, int32_t* err);
// Bytes read, 0 at the end of the file.
int32_t fw_read(int32_t handle, void* buffer, uint32_t size, int32_t* err);
// Bytes written.
int32_t fw_write(int32_t handle, const void* buffer, uint32_t size, int32_t* err);
// A handle of -1 is accepted and ignored.
void fw_close(int32_t handle, int32_t* err);
// Moves the file position; origin 0 counts from the start.
int32_t fw_seek(int32_t handle, int32_t offset, int32_t origin, int32_t* err, int32_t* err2);
// Deletes a file; a missing file is no failure.
void fw_unlink(const char* path, int32_t* err);
// The file at `from`, written and closed, takes the name `to` in
// place of whatever file stood there, in one step; 0, or -1 when it cannot,
// and then the file at `to` stays as it was. Added by the platform layer:
// the handset's table has no rename, and a file that must never be lost
// half written (the settings) needs one.
int32_t fw_rename(const char* from, const char* to, int32_t* err);

}  // extern "C"
