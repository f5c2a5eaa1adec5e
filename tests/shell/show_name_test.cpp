// The track's display name, as the path gives it.
#include "shell/show_name.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

TEST(ShowName, ExtractFileNamePointsJustAfterTheLastBackslash) {
  struct Case {
    const char* path;
    size_t offset;
  } cases[] = {{"0:\\Music\\a.mp3", 9}, {"a.mp3", 0}, {"0:\\", 3}, {"", 0}, {"\\\\x", 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractFileName(c.path), c.path + c.offset) << c.path;
  }
}

}  // namespace
