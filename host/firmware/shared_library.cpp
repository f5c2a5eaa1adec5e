/*
 * Opens a system library with dlopen and looks up its functions by name, turning a failure of
 * either into an exception that carries the library's name and the loader's reason.
 */
#include "host/firmware/shared_library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace host::fw {
namespace {

std::string why_not() {
  // dlerror forgets its message once read, so it is called just once.
  const char* why = dlerror();
  return why != nullptr ? why : "unknown error";
}

}  // namespace

SharedLibrary::SharedLibrary(const char* soname)
    : soname_(soname), handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
  if (handle_ == nullptr) throw std::runtime_error("cannot load " + soname_ + ": " + why_not());
}

void* SharedLibrary::symbol(const char* name) const {
  void* found = dlsym(handle_, name);
  if (found == nullptr) throw std::runtime_error("cannot use " + soname_ + ": " + why_not());
  return found;
}

}  // namespace host::fw
