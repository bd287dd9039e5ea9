/*
 * Gives the name and the debug sort rank of a state number, with a fallback for numbers outside
 * the tables.
 */
#include "lib/lua/ai/ai_states.h"

namespace veldrin::lua::ai {
namespace {

constexpr const char* kNames[kAiStateCount] = {
    "starting_thinking", "thinking", "ready", "starting", "started",   "running",     "finished",
    "stopping",          "stopped",  "dead",  "halted",   "switching", "* invalid *",
};

// -1: no rank of its own.
constexpr int32_t kRanks[kAiStateCount] = {3, 3, 2, 1, 1, 0, 9, 9, 9, 9, -1, 9, -1};

}  // namespace

const char* GetAiStateName(int32_t state) {
  if (state < 0 || state >= kAiStateCount) return kNames[INVALID];
  return kNames[state];
}

int32_t GetUnitStateRank(int32_t state) {
  // The range test comes first because it guards the table index. HALTED, at -1, gives 0.
  if (state < 0 || state >= kAiStateCount || kRanks[state] < 0) return 0;
  return kRanks[state];
}

}  // namespace veldrin::lua::ai
