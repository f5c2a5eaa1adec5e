#include "host/firmware/sndfile_library.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace host::fw {
namespace {

// The library's Debian name, as its -dev package links it.
constexpr const char* kLibrary = "libsndfile.so.1";

std::string why_not() {
  const char* why = dlerror();
  return why != nullptr ? why : "unknown error";
}

template <typename Function>
Function find(void* library, const char* name) {
  void* found = dlsym(library, name);
  if (found == nullptr) {
    throw std::runtime_error(std::string("cannot use ") + kLibrary + ": " + why_not());
  }
  return reinterpret_cast<Function>(found);
}

SndfileLibrary load() {
  // Kept to the end of the process.
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    throw std::runtime_error(std::string("cannot load ") + kLibrary + ": " + why_not());
  }
  return {
      find<decltype(&sf_open_fd)>(library, "sf_open_fd"),
      find<decltype(&sf_write_short)>(library, "sf_write_short"),
      find<decltype(&sf_close)>(library, "sf_close"),
      find<decltype(&sf_strerror)>(library, "sf_strerror"),
  };
}

}  // namespace

const SndfileLibrary& sndfile() {
  static const SndfileLibrary library = load();
  return library;
}

}  // namespace host::fw
