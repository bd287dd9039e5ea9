// Sensor: the weak stand-alone form; box, name, owner and contents.
#include <memory>
#include <string>
#include <utility>

#include "lib/lua/om/container_fields.h"
#include "lib/lua/om/lua_iteration.h"
#include "lib/lua/om/object_class.h"
#include "lib/lua/om/register_lua_type.h"
#include "om/components/sensor.h"
#include "om/entity.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::om::Sensor", veldrin::om::Sensor)

namespace veldrin::lua::om {

namespace {

using ::veldrin::om::Sensor;

constexpr size_t kContents = 0;
// No add or remove bit: this class lets scripts read the contents of a sensor but not change them.
constexpr uint32_t kContentsMembers =
    kGetItem | kContainsItem | kEachItem | kFirstItem | kNumItems | kTraceItems;

// The lock gives null once the list has dropped the sensor. ToText gets that null and answers with
// a text for an invalid reference, so tostring works on a stale sensor.
std::string SensorText(std::weak_ptr<Sensor> ref) { return ToText(ref.lock()); }

}  // namespace

template <>
luabind::scope RegisterLuaType<Sensor>(lua_State* L) {
  auto bound = RegisterObjectClass<Sensor, ObjectForm::kWeak>(L, "Sensor", &SensorText);
  // No JSON members: the list loads and saves its sensors.
  detail::AddBoxedFields<Sensor>(
      bound, {}, std::make_index_sequence<std::tuple_size_v<decltype(Sensor::Fields())>>());
  AddContainerField<Sensor, kContents>(bound, "contents", kContentsMembers);
  return std::move(bound);
}

template <>
void AddLuaIteration<Sensor>(lua_State* L, const luabind::object& classTable) {
  // Same field and mask as in the registration above, so each_contents walks what the class
  // offers.
  SetContainerIteration<Sensor, kContents>(L, classTable, "contents", kContentsMembers);
}

}  // namespace veldrin::lua::om
