#pragma once

#include <cstdint>

namespace veldrin::lua::ai {

// The states frames and units share; the numbers index the name table.
enum AiState : int32_t {
  STARTING_THINKING = 0,
  THINKING = 1,
  READY = 2,
  STARTING = 3,
  STARTED = 4,
  RUNNING = 5,
  FINISHED = 6,
  STOPPING = 7,
  STOPPED = 8,
  DEAD = 9,
  HALTED = 10,
  SWITCHING = 11,
  INVALID = 12,
};

constexpr int32_t kAiStateCount = 13;

// The text logs, errors and debug information show; numbers outside the
// table read as "* invalid *".
const char* GetAiStateName(int32_t state);

// Where a unit in `state` sorts in its frame's debug listing: running
// first, finished and the like last. States without a rank of their own
// (halted, "* invalid *") rank as running does.
int32_t GetUnitStateRank(int32_t state);

}  // namespace veldrin::lua::ai
