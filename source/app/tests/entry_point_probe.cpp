// A host program in miniature: loads the engine library, resolves the
// given symbols and enters through the first, CreateDllInterface.
//   entry_point_probe <library> <CreateDllInterface's symbol> [symbol...]
#include <dlfcn.h>

#include <iostream>
#include <memory>

#include "app/dll_interface.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::cout << "cannot load: " << dlerror() << "\n";
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    if (!dlsym(library, argv[i])) {
      std::cout << "unresolved " << argv[i] << "\n";
      return 1;
    }
  }
  using Create = std::shared_ptr<veldrin::DllInterface> (*)();
  {
    std::shared_ptr<veldrin::DllInterface> application =
        reinterpret_cast<Create>(dlsym(library, argv[2]))();
    if (!application || application.use_count() != 1) {
      std::cout << "no application\n";
      return 1;
    }
  }
  std::cout << "released\n";
  return 0;
}
