// Loads one library and prints how long dlopen took, in seconds: a process
// of its own, linking nothing that the library also registers at load.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const auto started = std::chrono::steady_clock::now();
  void* handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!handle) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  std::printf("%.9f\n", seconds);
  return 0;
}
