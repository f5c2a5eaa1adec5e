// What libmad's objects need of a C library, in the bench's baseline image
// (scripts/baseline-image). memcpy, memmove and memset come from the
// toolchain's own C library; the allocation functions are here, over a
// static arena: libmad keeps its blocks for as long as its decoder lives,
// the kit API never releases a decoder, and the firmware reports every of
// its blocks still held when the program ends. The arena is first fit over
// blocks that each start with their size, free ones joined with the free
// block after them.
#include <cstddef>
#include <cstdint>

namespace {

constexpr std::size_t kArenaBytes = 16384;  // libmad holds about 7 KiB
constexpr std::size_t kAlign = 8;

struct Block {
  std::size_t size;  // bytes of the block, this header included
  std::size_t used;  // 1 while handed out
};
static_assert(sizeof(Block) == kAlign);

alignas(kAlign) uint8_t arena[kArenaBytes];
bool ready = false;

Block* At(std::size_t offset) {
  return reinterpret_cast<Block*>(arena + offset);
}

void* Allocate(std::size_t bytes) {
  if (!ready) {
    *At(0) = Block{kArenaBytes, 0};
    ready = true;
  }
  if (bytes > kArenaBytes) return nullptr;
  const std::size_t need = (bytes + sizeof(Block) + kAlign - 1) & ~(kAlign - 1);
  for (std::size_t at = 0; at < kArenaBytes; at += At(at)->size) {
    Block* b = At(at);
    if (b->used != 0) continue;
    // Join the free blocks that follow.
    while (at + b->size < kArenaBytes && At(at + b->size)->used == 0) {
      b->size += At(at + b->size)->size;
    }
    if (b->size < need) continue;
    if (b->size - need >= 2 * sizeof(Block)) {
      *At(at + need) = Block{b->size - need, 0};
      b->size = need;
    }
    b->used = 1;
    return b + 1;
  }
  return nullptr;
}

}  // namespace

extern "C" {

void* memset(void* to, int value, std::size_t bytes);

void* malloc(std::size_t bytes) {
  return Allocate(bytes);
}

void* calloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > kArenaBytes / size) return nullptr;
  void* p = Allocate(count * size);
  if (p != nullptr) memset(p, 0, count * size);
  return p;
}

void free(void* p) {
  if (p != nullptr) (static_cast<Block*>(p) - 1)->used = 0;
}

// libmad's time formatting, which the kit never asks for: a call stops the
// run at an undefined instruction, which the emulator names.
int __sprintf_chk(char*, int, std::size_t, const char*, ...) {
  __builtin_trap();
}

}  // extern "C"
