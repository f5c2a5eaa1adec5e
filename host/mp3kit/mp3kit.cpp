// The decoder kit on libmpg123. Placeholder until the kit lands.
#include "mp3kit/mp3dec.h"
