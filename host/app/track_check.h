// The loader's look at a track before it hands it over: the handset's
// loader says nothing of a file that will not play, a desktop program
// should.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace host::app {

// Why the player would play nothing of the file `file` (it cannot be read,
// or its start holds no MPEG audio Layer III frame the player would take),
// or nothing when a frame would play. The player looks for its first frame
// as this does: past the leading ID3v2 tags, in the first 32 KiB, a frame
// the decoder kit takes that a header of the same stream follows (or that
// ends the file).
std::optional<std::string> why_silent(const std::filesystem::path& file);

}  // namespace host::app
