#include "host/app/lost_saves.h"

#include <cerrno>
#include <cstring>

namespace host::app {
namespace {

using Step = host::fw::LostWrite::Step;

// The player writes the settings under this name beside the file and
// renames it into place once it is whole.
constexpr const char* kNewSettingsName = "Plinkor.new";

std::string failed_step(Step step) {
  switch (step) {
    case Step::create:
      return "cannot create";
    case Step::write:
      return "cannot write";
    case Step::close:
      return "cannot finish writing";
    case Step::rename:
      return "cannot put in place";
  }
  return "cannot write";
}

// The host's words, but for a folder standing at the name, which no
// message of the host explains.
std::string reason(int error) {
  if (error == EISDIR) return "a folder stands at that name; remove it so that saves work again";
  if (error == ENOTDIR) return "a part of its folder's path is a file";
  return std::strerror(error);
}

}  // namespace

std::vector<std::string> lost_save_lines(const std::vector<host::fw::LostWrite>& lost,
                                         const std::filesystem::path& settings) {
  std::vector<std::string> lines;
  for (const host::fw::LostWrite& write : lost) {
    const bool is_settings =
        write.host_path == settings || write.host_path == settings.parent_path() / kNewSettingsName;
    std::string what = is_settings                  ? "the settings were not saved"
                       : write.step == Step::create ? "the rip was not saved"
                                                    : "the rip was not saved whole";
    lines.push_back(what + ": " + failed_step(write.step) + " " + write.host_path.string() + ": " +
                    reason(write.error));
  }
  return lines;
}

}  // namespace host::app
