// Names the outputs of one run may not share: with the player's own files
// (the settings, a rip the run may make) or with each other, since the one
// written later would destroy the other.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace host::app {

// A file by its name, and what it is, for the message ("the trace").
struct NamedFile {
  std::filesystem::path path;
  std::string what;
};

// Throws host::fw::OutputRefused for the first output of `outputs` that
// names the same file as one of `kept` (each `what` then says why: "it is
// the settings file"), as an output of another kind, or as a later part of
// the audio capture (FILE-2, FILE-3, ... before the extension). Outputs of
// one kind (screenshots) may share a name: the later replaces the earlier,
// as the user asked. Names are the same file when they lead to the same
// regular file, or, for files not yet there, to the same path.
void check_output_names(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& kept,
                        const std::filesystem::path& audio_capture);

}  // namespace host::app
