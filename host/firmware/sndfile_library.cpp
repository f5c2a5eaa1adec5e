/*
 * Fills the table of libsndfile's functions on the first call and returns that same table
 * afterwards; if a function is missing, the exception leaves no half-filled table behind.
 */
#include "host/firmware/sndfile_library.h"

#include "host/firmware/shared_library.h"

namespace host::fw {

const SndfileLibrary& sndfile() {
  static const SndfileLibrary library = [] {
    const SharedLibrary so("libsndfile.so.1");
    return SndfileLibrary{
        so.function<decltype(&sf_open_fd)>("sf_open_fd"),
        so.function<decltype(&sf_write_short)>("sf_write_short"),
        so.function<decltype(&sf_close)>("sf_close"),
        so.function<decltype(&sf_strerror)>("sf_strerror"),
    };
  }();
  return library;
}

}  // namespace host::fw
