// A library of the system that plinkor loads when it first needs it rather
// than at start-up: libsndfile when a WAVE file is written, FreeType when
// text is drawn, libpng when a screenshot is saved or read. A run that
// needs none of them never maps them, nor what they link.
#pragma once

#include <string>

namespace host::fw {

class SharedLibrary {
 public:
  // Loads `soname` (kept to the end of the process); throws
  // std::runtime_error, naming it, when it cannot be loaded.
  explicit SharedLibrary(const char* soname);

  // The function `name` of the library, as type `Function`; throws
  // std::runtime_error when the library has none.
  template <typename Function>
  Function function(const char* name) const {
    return reinterpret_cast<Function>(symbol(name));
  }

 private:
  void* symbol(const char* name) const;

  std::string soname_;
  void* handle_ = nullptr;
};

}  // namespace host::fw
