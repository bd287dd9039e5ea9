#pragma once

namespace veldrin::simulation {

class Simulation;

// Registers the server's "veldrin:" routes on the simulation's core
// reactor: game speed, save and restart, the error browser, path-finder and
// navigation-grid debugging, memory, trace and cache statistics, Lua
// profiling and the report streams. The handlers run on the main thread,
// between game steps; their failures leave the reactor's dispatch.
void InstallServerRoutes(Simulation& simulation);

}  // namespace veldrin::simulation
