#pragma once

#include <filesystem>
#include <functional>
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
  // Named as `skipped` is, with the reason: called only in a child process
  // of their own (they end the process by design), where only a signal is
  // a fault. They are left out of the calls that look for instances.
  std::map<std::string, std::string> forked;
  // Lua whose result, a list, is handed in every position in place of the
  // sweep's own wrong kinds; empty for those.
  std::string wrongs;
  // Every log category at its most verbose level for the sweep.
  bool mostVerbose = false;
  // The calls with nil and the wrong kinds made from a coroutine, as an AI
  // action calls: what native code keeps of them is kept on the host's
  // callback thread, not the thread that called.
  bool fromCoroutine = false;
  // The game's next pass, run after each call that stored what it was
  // given; what it throws or trips is that call's fault.
  std::function<void()> step;
  // A child that says nothing for this long hangs in its call: it is
  // ended, as a crash is, and the call named.
  int quietSeconds = 120;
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

// The start of a state's `seeds`: `sweep_seeds` begins empty and
// `seed(make)` adds what `make` returns (one value or a list of them), or
// prints why it failed; `native_components` names every native
// component. Then the values any state makes: regions with
// edges, their edge points, brushes and an animation from the files
// `WriteSeedFiles` leaves, a class's info, and the promise of a call to an
// object of Lua with the future its handler is given.
extern const char* const kSharedSeeds;
// The fixture mod's files the shared seeds are made from, under `root`.
void WriteSeedFiles(const std::filesystem::path& root);

// Walks every C function reachable from `_veldrin` and every method of
// every class luabind has registered in `L`, read from the live state,
// and calls each with no arguments, with nil in each position and with a
// value of each wrong kind in each position, the other positions holding
// values of their declared kinds; each constructor with a self of every
// wrong kind; steps each iterator a call hands out a few times; and
// reads and writes every property of the classes it has an instance of,
// with nil and the wrong kinds. The sweep runs in a child process, so
// `L` is left as it was; a call that ends the child is a
// fault, and a new child goes on after it, so that one run lists every
// such call. Failed checks are caught for the whole sweep.
SweepReport SweepBindings(lua_State* L, const BindingSweep& sweep);

// Each of `classes` the sweep walked no method of or had no instance of,
// with which: what a state's seeds were to reach and did not.
std::vector<std::string> UnreachedClasses(const SweepReport& report,
                                          const std::vector<std::string>& classes);

}  // namespace veldrin::lua::testing
