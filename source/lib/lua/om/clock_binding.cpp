// Clock: the game time, with a text form that shows it.
#include <memory>
#include <string>

#include "lib/lua/om/object_class.h"
#include "lib/lua/om/register_lua_type.h"
#include "om/components/clock.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::om::Clock", veldrin::om::Clock)

namespace veldrin::lua::om {

namespace {

using ::veldrin::om::Clock;

// A clock that is gone has no time to show.
std::string ClockText(std::weak_ptr<Clock> ref) {
  const std::shared_ptr<Clock> clock = ref.lock();
  return clock ? ToText(*clock) : std::string("[Clock]");
}

}  // namespace

template <>
luabind::scope RegisterLuaType<Clock>(lua_State* L) {
  auto bound = RegisterObjectClass<Clock, ObjectForm::kComponent>(L, "Clock", &ClockText);
  AddComponentMembers<Clock>(bound);
  return std::move(bound);
}

}  // namespace veldrin::lua::om
