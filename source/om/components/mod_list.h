#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <tuple>

#include "dm/boxed.h"
#include "lib/marshall/lua_maps.h"
#include "om/components/component.h"
#include "om/components/record_class.h"

namespace veldrin::om {

// Lua values that scripts keep on an entity, by name.
class ModList : public RecordClass<ModList, Component> {
 public:
  static constexpr const char* kClassName = "mod_list";
  static constexpr int kObjectType = 1022;
  static constexpr const char* kMemoryKey = "ModList";
  static auto Fields() { return std::make_tuple(FieldRow("mods", &ModList::mods_)); }

  // The value kept under `name`; nil (an empty object) when there is none.
  luabind::object GetMod(const std::string& name) const;
  void SetMod(const std::string& name, const luabind::object& value);

 private:
  dm::StringLuaMap mods_;
  [[no_unique_address]] DestructionLine<ModList> destructionLine_;
};

// "[ModList]".
std::ostream& operator<<(std::ostream& out, const ModList& modList);

}  // namespace veldrin::om
