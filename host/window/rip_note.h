// What the window says, in its title, of a rip that has ended: a rip is
// often done before its progress view is ever drawn, so the window tells
// the file's name and the seconds of sound it holds, read back from the
// file as any other program would read it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace host::window {

// The seconds of sound an IMA ADPCM WAVE file holds, from the start of the
// file (`bytes`, as much as is at hand) and its whole size: the whole
// blocks of its data chunk, as far as the file reaches, times the samples
// a block codes, over the rate. Nothing when it is no such file.
std::optional<double> ima_wave_seconds(std::span<const uint8_t> bytes, uint64_t file_size);

// "ripped NAME, S s" for the file at `file` (its name alone), or
// "ripped NAME" when it cannot be read as an IMA ADPCM WAVE file.
std::string rip_note(const std::filesystem::path& file);

}  // namespace host::window
