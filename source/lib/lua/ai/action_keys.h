#pragma once

#include <memory>

#include "lib/lua/luabind.h"

namespace veldrin::lua::ai {

// The field names that every think of an action reads or calls.
enum class ActionKey : int {
  kPriority,
  kCost,
  kWeight,
  kArgs,
  kThinkOutput,
  kUnprotectedArgs,
  kShouldStartThinking,
  kStartThinking,
  kStopThinking,
  kStart,
  kRun,
  kStop,
};

// Those names as Lua strings of one Lua state, shared by the actions made
// on it: pushing one reads a registry slot, where pushing the text hashes
// it and searches Lua's string table each time.
class ActionKeys {
 public:
  static constexpr int kCount = static_cast<int>(ActionKey::kStop) + 1;

  // The keys of L's state: a set still held by an action of that state,
  // else a new one.
  static std::shared_ptr<const ActionKeys> For(lua_State* L);
  // `main` is the state's main thread, which outlives every coroutine.
  explicit ActionKeys(lua_State* main);

  const luabind::object& Get(ActionKey key) const { return keys_[static_cast<int>(key)]; }
  static const char* Text(ActionKey key);

 private:
  lua_State* main_;
  luabind::object keys_[kCount];
};

}  // namespace veldrin::lua::ai
