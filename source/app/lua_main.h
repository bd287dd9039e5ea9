#pragma once

#include <memory>

#include "app/dll_interface.h"

// The engine library's entry points, exported by name from brindlemoord.
#define VELDRIN_EXPORT __attribute__((visibility("default")))

extern "C" VELDRIN_EXPORT int lua_main(int argc, char** argv);

// Host mode: a new application for a host program to drive; nothing else
// is done (no configuration, no log).
VELDRIN_EXPORT std::shared_ptr<veldrin::DllInterface> CreateDllInterface();

namespace veldrin::app {
// The same entry point under its plain name, for hosts that look it up by
// name rather than by the C++ symbol.
extern "C" VELDRIN_EXPORT std::shared_ptr<veldrin::DllInterface> CreateDllInterface();
}  // namespace veldrin::app
