// Effect: the strong form; read-only fields and named parameters.
#include <memory>
#include <stdexcept>
#include <string>

#include "lib/lua/om/container_fields.h"
#include "lib/lua/om/object_class.h"
#include "lib/lua/om/register_lua_type.h"
#include "om/components/effect.h"
#include "om/entity.h"

// Exposes Effect to Lua through a shared pointer, so a script that holds an effect keeps it alive.
// The getters select a field by its index, while add_param screens the Lua value before the native
// effect sees it and returns the same effect for chaining.
VELDRIN_LUA_TYPE_NAME("class veldrin::om::Effect", veldrin::om::Effect)

namespace veldrin::lua::om {

namespace {

using ::veldrin::om::Effect;
using ::veldrin::om::Entity;
using EffectPtr = std::shared_ptr<Effect>;

// Indexes that choose an Effect field in the GetField and AddContainerField templates; a wrong one
// would bind another field under the name.
constexpr size_t kEffectId = 0;
constexpr size_t kName = 1;
constexpr size_t kParams = 2;
constexpr size_t kStartTime = 3;

std::string EffectText(const EffectPtr& effect) {
  // A null pointer still gets a text, so printing one raises no error.
  return effect ? ToText(*effect) : std::string("[Effect]");
}

// A selection holds entities, a text or a number; an entity that is gone
// adds no id.
bool FitsSelection(const luabind::object& value) {
  switch (luabind::type(value)) {
    case LUA_TSTRING:
    case LUA_TNUMBER:
    case LUA_TBOOLEAN:
      return true;
    case LUA_TUSERDATA:
      // This tests whether the userdata converts to an entity reference, not whether the entity is
      // alive, so an expired reference passes.
      return static_cast<bool>(luabind::object_cast_nothrow<std::weak_ptr<Entity>>(value));
    // Nil, tables, functions and the remaining Lua types are refused.
    default:
      return false;
  }
}

EffectPtr AddParam(const EffectPtr& effect, const std::string& name, const luabind::object& value) {
  LockOrThrow(effect, Once([] { return ReferenceError("effect", "add_param"); }));
  // Checked before the native call, so a refused value leaves the params as they were.
  if (!FitsSelection(value)) {
    throw std::invalid_argument("add_param needs an entity, a string, a number or a boolean");
  }
  effect->AddParam(name, value);
  return effect;
}

}  // namespace

template <>
luabind::scope RegisterLuaType<Effect>(lua_State* L) {
  auto bound = RegisterObjectClass<Effect, ObjectForm::kStrong>(L, "Effect", &EffectText);
  bound.def("get_effect_id", &detail::GetField<Effect, kEffectId>)
      .def("get_name", &detail::GetField<Effect, kName>)
      .def("get_start_time", &detail::GetField<Effect, kStartTime>);
  AddContainerField<Effect, kParams>(bound, "params", kContainsItem | kNumItems);
  bound.def("add_param", &AddParam);
  return std::move(bound);
}

}  // namespace veldrin::lua::om
