#pragma once

#include <map>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "core/static_string.h"
#include "lib/lua/luabind.h"

namespace veldrin::lua::ai {

// An entity's actions by activity, then by action key. The keys of one
// activity are kept in text order: it decides the order units are made in.
class ActionIndex {
 public:
  using Actions = std::map<std::string, luabind::object>;

  ActionIndex();

  // Replaces an action already stored under the key.
  void AddAction(const char* key, const char* activity, const luabind::object& action);
  // An activity left without actions goes too; absent names change nothing.
  void RemoveAction(const char* key, const char* activity);
  // The actions of the activity; null when it has none.
  const Actions* Find(core::StaticString activity) const;

 private:
  absl::flat_hash_map<core::StaticString, Actions, core::StaticString::Hash> actions_;
};

}  // namespace veldrin::lua::ai
