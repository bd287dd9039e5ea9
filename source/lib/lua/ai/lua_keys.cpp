#include "lib/lua/ai/lua_keys.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <luabind/get_main_thread.hpp>

namespace veldrin::lua::ai {
namespace {

// Indexed by LuaKey.
const char* const kTexts[LuaKeys::kCount] = {
    "priority",
    "cost",
    "weight",
    "args",
    "think_output",
    "unprotected_args",
    "should_start_thinking",
    "start_thinking",
    "stop_thinking",
    "start",
    "run",
    "stop",
    "set_think_output",
    "brindlemoor",
    "ai",
    "process_action_arguments",
    "get_thread_data",
    "brindlemoor:unwind_to_frame",
};

// The sets of the states this thread's AI objects were made on; a set
// goes with the last object that holds it.
thread_local std::vector<std::weak_ptr<const LuaKeys>> sets;

}  // namespace

std::shared_ptr<const LuaKeys> LuaKeys::For(lua_State* L) {
  lua_State* const main = luabind::get_main_thread(L);
  sets.erase(
      std::remove_if(sets.begin(), sets.end(), [](const auto& set) { return set.expired(); }),
      sets.end());
  for (const auto& weak : sets) {
    std::shared_ptr<const LuaKeys> set = weak.lock();
    if (set && set->main_ == main) return set;
  }
  auto set = std::make_shared<const LuaKeys>(main);
  sets.push_back(set);
  return set;
}

LuaKeys::LuaKeys(lua_State* main) : main_(main) {
  for (int i = 0; i < kCount; ++i) {
    lua_pushstring(main, kTexts[i]);
    keys_[i] = luabind::object(luabind::from_stack(main, -1));
    lua_pop(main, 1);
  }
}

const char* LuaKeys::Text(LuaKey key) { return kTexts[static_cast<int>(key)]; }

}  // namespace veldrin::lua::ai
