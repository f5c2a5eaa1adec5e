// The keyboard keys of the window, as SDL knows them: each key map entry
// names keys SDL has, and they are the keys the README's key table gives.
#include <SDL.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "firmware/keys.h"
#include "host/app/key_map.h"

namespace host::window {
namespace {

TEST(Keyboard, KeysOfTheMapAreTheDocumentedOnes) {
  const std::map<SDL_Keycode, int32_t> expected = {
      {SDLK_F1, kKeySoftLeft},   {SDLK_F2, kKeySoftRight},    {SDLK_ESCAPE, kKeyExit},
      {SDLK_RETURN, kKeySelect}, {SDLK_KP_ENTER, kKeySelect}, {SDLK_UP, kKeyUp},
      {SDLK_DOWN, kKeyDown},     {SDLK_LEFT, kKeyLeft},       {SDLK_RIGHT, kKeyRight},
  };
  std::map<SDL_Keycode, int32_t> mapped;
  for (const app::HandsetKey& key : app::kHandsetKeys) {
    for (const std::string_view name : key.keyboard) {
      if (name.empty()) continue;
      const SDL_Keycode sdl = SDL_GetKeyFromName(std::string(name).c_str());
      EXPECT_NE(sdl, SDLK_UNKNOWN) << name;
      mapped[sdl] = key.code;
    }
  }
  EXPECT_EQ(mapped, expected);
  EXPECT_EQ(SDL_GetKeyFromName(std::string(app::kScreenshotKey).c_str()), SDLK_F12);
}

}  // namespace
}  // namespace host::window
