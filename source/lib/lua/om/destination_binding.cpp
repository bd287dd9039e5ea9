// Destination: its three regions, traced deeply, the adjacency flags and
// the point of interest.
#include <memory>

#include "csg/point.h"
#include "lib/lua/om/object_class.h"
#include "lib/lua/om/register_lua_type.h"
#include "om/components/destination.h"

// Exposes the Destination component to Lua as a weak-referenced class: every function here first
// locks the reference and throws a Lua-facing error if the component is gone. The three setters
// then call the component's own methods and hand the reference back, so scripts can chain calls.
// The query returns either a point or an empty object. RegisterLuaType ties these functions to
// their Lua names.
VELDRIN_LUA_TYPE_NAME("class veldrin::om::Destination", veldrin::om::Destination)

namespace veldrin::lua::om {

namespace {

using ::veldrin::om::Destination;
using DestinationRef = std::weak_ptr<Destination>;

// Member is the address of a name constant, because a string literal cannot be a template
// argument. The lambda below can then read the name without capturing anything.
template <const char* const* Member>
std::shared_ptr<Destination> LockField(const DestinationRef& ref) {
  return LockOrThrow(ref,
                     Once([] { return NativeReferenceError(Destination::kClassName, *Member); }));
}

const char* const kSetAdjacencyFlags = "set_adjacency_flags";
const char* const kSetAdjacent = "set_adjacent";
const char* const kSetAutoUpdateAdjacent = "set_auto_update_adjacent";

// These three derive the adjacent region, so they go through the
// component rather than the plain assignment.
DestinationRef SetAdjacencyFlags(DestinationRef ref, int flags) {
  LockField<&kSetAdjacencyFlags>(ref)->SetAdjacencyFlags(flags);
  return ref;
}
DestinationRef SetAdjacent(DestinationRef ref, const ::veldrin::dm::SharedRegion3Box& adjacent) {
  LockField<&kSetAdjacent>(ref)->SetAdjacent(adjacent);
  return ref;
}
DestinationRef SetAutoUpdateAdjacent(DestinationRef ref, bool autoUpdate) {
  LockField<&kSetAutoUpdateAdjacent>(ref)->SetAutoUpdateAdjacent(autoUpdate);
  return ref;
}

// Nil when the region less the reservation is empty.
luabind::object GetPointOfInterest(lua_State* L, DestinationRef ref, const csg::Point3& from) {
  const std::shared_ptr<Destination> destination = LockOrThrow(
      ref, Once([] { return ReferenceError(Destination::kClassName, "get_point_of_interest"); }));
  // Filled in by the native call; it is read only when that call returns true.
  csg::Point3 point;
  if (!destination->GetPointOfInterest(from, point)) return luabind::object();
  return luabind::object(L, point);
}

}  // namespace

template <>
luabind::scope RegisterLuaType<Destination>(lua_State* L) {
  auto bound = RegisterObjectClass<Destination, ObjectForm::kComponent>(L, "Destination");
  // The three fields named here are the ones whose setters are bound by hand just below, so the
  // two lists have to be kept in step.
  AddComponentMembers<Destination>(bound, {"adjacency_flags", "adjacent", "auto_update_adjacent"});
  bound.def("set_adjacency_flags", &SetAdjacencyFlags)
      .def("set_adjacent", &SetAdjacent)
      .def("set_auto_update_adjacent", &SetAutoUpdateAdjacent)
      .def("get_point_of_interest", &GetPointOfInterest);
  return std::move(bound);
}

}  // namespace veldrin::lua::om
