// libsndfile, loaded the first time a WAVE file is written (an audio
// capture, --decode; shared_library.h): a run that writes none never maps
// it, nor the codec libraries it links.
#pragma once

#include <sndfile.h>

namespace host::fw {

// The functions of libsndfile that plinkor calls.
struct SndfileLibrary {
  decltype(&sf_open_fd) open_fd;
  decltype(&sf_write_short) write_short;
  decltype(&sf_close) close;
  decltype(&sf_strerror) strerror;
};

// Loads the library on first use; throws std::runtime_error, naming it,
// when it cannot be loaded.
const SndfileLibrary& sndfile();

}  // namespace host::fw
