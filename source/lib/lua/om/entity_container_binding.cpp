// EntityContainer: the two maps of contained entities and the add members.
#include <memory>
#include <stdexcept>
#include <string>

#include "lib/lua/om/container_fields.h"
#include "lib/lua/om/lua_iteration.h"
#include "lib/lua/om/object_class.h"
#include "lib/lua/om/register_lua_type.h"
#include "om/components/entity_container.h"
#include "om/entity.h"

// Exposes EntityContainer to Lua: two maps of entities that scripts can read and trace, and
// members that add or remove children. The changing members lock the weak reference, call the
// native container and return the reference for chaining. Both add members pass through CheckChild
// first. Registration happens in two steps, since the iteration functions go into the class table
// after the class itself exists.
VELDRIN_LUA_TYPE_NAME("class veldrin::om::EntityContainer", veldrin::om::EntityContainer)

namespace veldrin::lua::om {

namespace {

using ::veldrin::om::Entity;
using ::veldrin::om::EntityContainer;
using ContainerRef = std::weak_ptr<EntityContainer>;

// Field indexes of the two maps; registration and iteration both use them, so the same map stands
// behind a prefix in both places.
constexpr size_t kAttachedItems = 0;
constexpr size_t kChildren = 1;
// The reading members shared by both maps. The trace bit is added separately at registration.
constexpr uint32_t kReadMembers = kGetItem | kContainsItem | kEachItem | kFirstItem | kNumItems;

// The native add asserts on the container's own entity: a script may not
// reach that.
void CheckChild(const EntityContainer& container, const std::weak_ptr<Entity>& child) {
  // Both sides are locked and compared as pointers. An expired child or a container without an
  // entity matches nothing and passes, so this check refuses the self case and nothing else.
  const std::shared_ptr<Entity> entity = child.lock();
  const std::shared_ptr<Entity> self = container.GetEntityPtr();
  if (entity && self && entity == self) {
    throw std::invalid_argument("an entity cannot be a child of its own container");
  }
}

ContainerRef AddChild(ContainerRef ref, std::weak_ptr<Entity> child) {
  const auto container =
      LockOrThrow(ref, Once([] { return ReferenceError("entity_container", "add_child"); }));
  // Must come before the native add, which would assert on the container's own entity; here the
  // script gets an error it can handle.
  CheckChild(*container, child);
  container->AddChild(child);
  return ref;
}

ContainerRef AddChildToBone(ContainerRef ref, std::weak_ptr<Entity> child,
                            const std::string& bone) {
  const auto container = LockOrThrow(
      ref, Once([] { return ReferenceError("entity_container", "add_child_to_bone"); }));
  // The same guard as in add_child, since this is a second way into the container.
  CheckChild(*container, child);
  container->AddChildToBone(child, bone);
  return ref;
}

// Not the map's own removal: the container also lets go of the child.
ContainerRef RemoveChild(ContainerRef ref, int id) {
  LockOrThrow(ref, Once([] { return NativeReferenceError("entity_container", "remove_child"); }))
      ->RemoveChild(id);
  // The reference is returned whatever the id was; the script is not told whether a child was
  // removed.
  return ref;
}

}  // namespace

template <>
luabind::scope RegisterLuaType<EntityContainer>(lua_State* L) {
  auto bound = RegisterObjectClass<EntityContainer, ObjectForm::kComponent>(L, "EntityContainer");
  AddComponentMembers<EntityContainer>(bound);
  // The prefix becomes part of the Lua member names and must match the one given to
  // SetContainerIteration below.
  AddContainerField<EntityContainer, kAttachedItems>(bound, "attached_item",
                                                     kReadMembers | kTraceItems);
  AddContainerField<EntityContainer, kChildren>(bound, "child", kReadMembers | kTraceItems);
  bound.def("remove_child", &RemoveChild)
      .def("add_child", &AddChild)
      .def("add_child_to_bone", &AddChildToBone);
  return std::move(bound);
}

template <>
void AddLuaIteration<EntityContainer>(lua_State* L, const luabind::object& classTable) {
  // Here the mask goes without the trace bit, as the trace members were already bound with the
  // class.
  SetContainerIteration<EntityContainer, kAttachedItems>(L, classTable, "attached_item",
                                                         kReadMembers);
  SetContainerIteration<EntityContainer, kChildren>(L, classTable, "child", kReadMembers);
}

}  // namespace veldrin::lua::om
