// The plinkor program. Placeholder until the loader and options land.
#include <cstdio>

int main() {
  std::puts("plinkor " PLINKOR_VERSION);
  return 0;
}
