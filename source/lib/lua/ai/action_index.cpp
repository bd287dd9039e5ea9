/*
 * Stores script actions by activity and then by key, and drops an activity with its last action,
 * so a map that Find returns holds at least one.
 */
#include "lib/lua/ai/action_index.h"

namespace veldrin::lua::ai {

ActionIndex::ActionIndex() { actions_.reserve(8); }

void ActionIndex::AddAction(const char* key, const char* activity, const luabind::object& action) {
  actions_[core::StaticString(activity)][key] = action;
}

void ActionIndex::RemoveAction(const char* key, const char* activity) {
  auto found = actions_.find(core::StaticString(activity));
  if (found == actions_.end()) return;
  found->second.erase(key);
  if (found->second.empty()) actions_.erase(found);
}

// The pointer goes into the hash map itself, so adding or removing an activity can leave it
// dangling.
const ActionIndex::Actions* ActionIndex::Find(core::StaticString activity) const {
  auto found = actions_.find(activity);
  return found == actions_.end() ? nullptr : &found->second;
}

}  // namespace veldrin::lua::ai
