#include "lib/lua/ai/action_keys.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <luabind/get_main_thread.hpp>

namespace veldrin::lua::ai {
namespace {

// Indexed by ActionKey.
const char* const kTexts[ActionKeys::kCount] = {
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
};

// The sets of the states this thread's actions were made on; a set goes
// with the last action that holds it.
thread_local std::vector<std::weak_ptr<const ActionKeys>> sets;

}  // namespace

std::shared_ptr<const ActionKeys> ActionKeys::For(lua_State* L) {
  lua_State* const main = luabind::get_main_thread(L);
  sets.erase(
      std::remove_if(sets.begin(), sets.end(), [](const auto& set) { return set.expired(); }),
      sets.end());
  for (const auto& weak : sets) {
    std::shared_ptr<const ActionKeys> set = weak.lock();
    if (set && set->main_ == main) return set;
  }
  auto set = std::make_shared<const ActionKeys>(main);
  sets.push_back(set);
  return set;
}

ActionKeys::ActionKeys(lua_State* main) : main_(main) {
  for (int i = 0; i < kCount; ++i) {
    lua_pushstring(main, kTexts[i]);
    keys_[i] = luabind::object(luabind::from_stack(main, -1));
    lua_pop(main, 1);
  }
}

const char* ActionKeys::Text(ActionKey key) { return kTexts[static_cast<int>(key)]; }

}  // namespace veldrin::lua::ai
