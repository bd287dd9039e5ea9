#pragma once

#include <map>
#include <string>
#include <vector>

struct lua_State;

namespace veldrin::lua::testing {

// What a sweep of a state's bindings is told.
struct BindingSweep {
  // Lua run before the walk and again before each class's methods; the
  // values it leaves in the global table `sweep_seeds` are the instances
  // methods are called on (beside those the calls themselves return).
  std::string seeds;
  // Names as the report gives them ("_veldrin.sim.exit",
  // "Entity:destroy", or "*:destroy" for the method of every class), each
  // with the reason it is not called.
  std::map<std::string, std::string> skipped;
};

struct SweepReport {
  int functions = 0;  // C functions in `_veldrin` and its tables
  int methods = 0;    // of the bound classes, their constructors among them
  int calls = 0;
  std::vector<std::string> names;  // every function and method called
  // Each call that tripped a check, raised something other than a text,
  // or left the state unable to run the next call; with what happened.
  std::vector<std::string> faults;
  // Classes no seed or call handed out an instance of: their methods
  // were called without a real self.
  std::vector<std::string> withoutInstance;
};

// Walks every C function reachable from `_veldrin` and every method of
// every class luabind has registered in `L`, read from the live state,
// and calls each with no arguments, with nil in each position and with a
// value of each wrong kind in each position, the other positions holding
// values of their declared kinds. Failed checks are caught for the whole
// sweep; a signal that ends the process names the call on standard error
// first. With VELDRIN_SWEEP_SURVEY set, a child process makes each call
// before the sweep does, so that every call that ends the process is
// listed as a fault in one run.
SweepReport SweepBindings(lua_State* L, const BindingSweep& sweep);

}  // namespace veldrin::lua::testing
