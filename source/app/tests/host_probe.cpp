// A host program that drives the game: loads the engine library, takes
// the application through CreateDllInterface and runs host mode's steps.
//   host_probe <library> <frames> [name=value...]
#include <dlfcn.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/dll_interface.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::cout << "cannot load: " << dlerror() << "\n";
    return 1;
  }
  using Create = std::shared_ptr<veldrin::DllInterface> (*)();
  // Looked up by its plain name, as a host that knows no C++ symbols does.
  const auto create = reinterpret_cast<Create>(dlsym(library, "CreateDllInterface"));
  if (!create) {
    std::cout << "unresolved CreateDllInterface\n";
    return 1;
  }
  const int frames = std::stoi(argv[2]);
  // The settings as a command line of their own, program name first.
  std::vector<char*> settings = {argv[0]};
  for (int i = 3; i < argc; ++i) settings.push_back(argv[i]);
  settings.push_back(nullptr);

  std::shared_ptr<veldrin::DllInterface> application = create();
  application->Initialize(static_cast<int>(settings.size()) - 1, settings.data(), nullptr);
  application->StartHosted();
  for (int i = 0; i < frames; ++i) application->RunClientFrame();
  application->ShutdownClient();
  std::cout << "hosted " << frames << " frames" << std::endl;
  // The server thread runs on: no exit-time destruction may run beneath it.
  _exit(0);
}
