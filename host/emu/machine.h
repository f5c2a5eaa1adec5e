// The emulated handset: an ARM926EJ-S (unicorn) running a linked image of
// the player against the host firmware. Installing an image makes it the
// program the firmware calls into (host/firmware/program.h) and the guest
// whose memory the services see (host/firmware/guest.h).
//
// Guest memory: the image (with the traps of its undefined symbols right
// after it), the firmware heap every block comes from, one stack per host
// thread that calls into the image, and the firmware's own area with the
// wave player's state record, its ring and the word at 0xA0FD426C that
// points to the record. Nothing is mapped below the image, so a null
// pointer faults.
//
// The firmware thread and the run-later worker each run the image on an
// engine of their own over the same memory, and only one of them at a
// time: like the handset's single core, one instruction stream runs, the
// other waits its turn (at a service call, or after a slice of
// instructions when it waits), so a swap is indivisible and a spin lets
// the other side on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace host::emu {

// Instructions the image executed in the firmware's calls of one kind.
struct CallCount {
  uint64_t calls = 0;
  uint64_t instructions = 0;
  uint64_t longest = 0;  // in one call
};

struct Counts {
  // By kind: main, task, screen.paint, screen.key, screen, timer, later.
  std::map<std::string, CallCount> calls;
  std::map<std::string, uint64_t> kit_calls;  // decoder kit operations, by name
};

class Machine;

// An image installed for as long as this lives: the firmware calls into it
// instead of the built-in player.
class InstalledImage {
 public:
  // Loads the image at `path`, places it and installs it; after
  // host::fw::boot. Throws ImageError for an image that cannot run.
  explicit InstalledImage(const std::filesystem::path& path);
  ~InstalledImage();
  InstalledImage(const InstalledImage&) = delete;
  InstalledImage& operator=(const InstalledImage&) = delete;

  // What the image has executed so far.
  Counts counts() const;

 private:
  std::unique_ptr<Machine> machine_;
};
// The counts as one JSON object.
std::string counts_json(const Counts& counts);

}  // namespace host::emu
