#include "app/lua_main.h"

#include "app/application.h"

// The browser is a program of its own, so every process that enters here
// is the game's main process.
extern "C" int lua_main(int argc, char** argv) {
  veldrin::client::Application application;
  return application.Start(argc, argv);
}

std::shared_ptr<veldrin::DllInterface> CreateDllInterface() {
  return std::make_shared<veldrin::client::Application>();
}

namespace veldrin::app {
extern "C" std::shared_ptr<veldrin::DllInterface> CreateDllInterface() {
  return ::CreateDllInterface();
}
}  // namespace veldrin::app
