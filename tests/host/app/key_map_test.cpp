// The key map: every handset key once, named as the key scripts and the
// window's frame name it, each at a place of its own.
#include "host/app/key_map.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "host/app/key_script.h"

namespace host::app {
namespace {

// The keys as the player knows them, written out apart from the table: its
// codes, the names a script gives them and the keyboard keys on their caps.
struct Expected {
  int32_t code;
  const char* name;
  const char* label;
};
constexpr Expected kExpected[] = {
    {1, "soft-left", "F1"}, {4, "soft-right", "F2"}, {12, "exit", "Esc"},  {26, "select", "Enter"},
    {59, "up", "Up"},       {60, "down", "Down"},    {61, "left", "Left"}, {62, "right", "Right"},
};

TEST(KeyMap, HoldsEveryHandsetKeyOnceWithItsNameAndLabel) {
  ASSERT_EQ(kHandsetKeys.size(), std::size(kExpected));
  for (const Expected& expected : kExpected) {
    SCOPED_TRACE(expected.name);
    const HandsetKey* key = key_named(expected.name);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->code, expected.code);
    EXPECT_EQ(key->label, expected.label);
  }
  EXPECT_EQ(key_named("F1"), nullptr);
  EXPECT_EQ(key_named(""), nullptr);
}

// A script's key name reaches the player as the key's code.
TEST(KeyMap, ScriptsPressTheKeyOfEachName) {
  for (const Expected& expected : kExpected) {
    SCOPED_TRACE(expected.name);
    EXPECT_EQ(parse_key_script(expected.name), (std::vector<Step>{PressStep{expected.code, 1}}));
  }
}

// Three columns by three rows, each place taken once at most; every key has
// a keyboard key, and no keyboard key presses two.
TEST(KeyMap, PlacesAndKeyboardKeysAreEachOnesOwn) {
  std::set<std::pair<int, int>> places;
  std::set<std::string_view> keyboard;
  for (const HandsetKey& key : kHandsetKeys) {
    SCOPED_TRACE(key.name);
    EXPECT_GE(key.column, 0);
    EXPECT_LT(key.column, 3);
    EXPECT_GE(key.row, 0);
    EXPECT_LT(key.row, 3);
    EXPECT_TRUE(places.insert({key.column, key.row}).second);
    EXPECT_FALSE(key.keyboard[0].empty());
    for (const std::string_view name : key.keyboard) {
      if (!name.empty()) {
        EXPECT_TRUE(keyboard.insert(name).second) << name;
      }
    }
  }
  EXPECT_FALSE(keyboard.contains(kScreenshotKey));
}

}  // namespace
}  // namespace host::app
