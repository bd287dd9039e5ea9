/*
 * Fills an effect's fields and keeps its parameters as selections by name, wrapping Lua values on
 * the way in.
 */
#include "om/components/effect.h"

#include <luabind/object.hpp>

#include "lib/json/node.h"

namespace veldrin::om {

void Effect::Init(int effectId, const std::string& name, int startTime) {
  name_ = name;
  startTime_ = startTime;
  effectId_ = effectId;
}

void Effect::AddParam(const std::string& name, const luabind::adl::object& value) {
  Selection selection;
  selection.SetLuaValue(value);
  params_.Add(name, selection);
}

const Selection& Effect::GetParam(const std::string& name) const {
  // Shared by all misses, so the returned reference stays good after the call; a hit refers into
  // the map and lasts no longer than its entry.
  static const Selection empty;
  const auto found = params_.GetContainer().find(name);
  return found == params_.GetContainer().end() ? empty : found->second;
}

void Effect::SetParams(const std::map<std::string, Selection>& params) {
  params_.Clear();
  for (const auto& [name, selection] : params) params_.Add(name, selection);
}

void Effect::GetDebugJson(json::Node& node) const {
  dm::Object::GetDebugJson(node);
  node.Set("name", *name_);
}

std::ostream& operator<<(std::ostream& out, const Effect& effect) {
  // An effect that is not valid prints the id 0 instead of asking for one.
  return out << "[Effect " << (effect.IsValid() ? effect.GetObjectId() : 0)
             << " name:" << effect.GetName() << "]";
}

}  // namespace veldrin::om
