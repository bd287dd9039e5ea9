#pragma once

#include <memory>

#include "lib/lua/luabind.h"

namespace veldrin::lua::ai {

// The names that every think reads or calls: an action's fields and
// functions, the AI library's, the AI thread's.
enum class LuaKey : int {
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
  kSetThinkOutput,
  kBrindlemoor,
  kAi,
  kProcessActionArguments,
  kGetThreadData,
  kUnwindToFrame,
};

// Those names as Lua strings of one Lua state, shared by the actions,
// units and frames made on it: pushing one reads a registry slot, where
// pushing the text hashes it and searches Lua's string table each time.
class LuaKeys {
 public:
  static constexpr int kCount = static_cast<int>(LuaKey::kUnwindToFrame) + 1;

  // The keys of L's state: a set still held by something of that state,
  // else a new one.
  static std::shared_ptr<const LuaKeys> For(lua_State* L);
  // `main` is the state's main thread, which outlives every coroutine.
  explicit LuaKeys(lua_State* main);

  const luabind::object& Get(LuaKey key) const { return keys_[static_cast<int>(key)]; }
  void Push(lua_State* L, LuaKey key) const { Get(key).push(L); }
  static const char* Text(LuaKey key);

 private:
  lua_State* main_;
  luabind::object keys_[kCount];
};

}  // namespace veldrin::lua::ai
