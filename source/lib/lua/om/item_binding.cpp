// Item: category and stack counts; a new count raises its event.
#include <memory>

#include "lib/lua/om/object_class.h"
#include "lib/lua/om/register_lua_type.h"
#include "om/components/item.h"

// Exposes the Item component to Lua, with a hand-bound setter for the stack count. The setter
// locks the weak reference, throws if the item is gone, and otherwise goes through the component's
// own SetStacks.
VELDRIN_LUA_TYPE_NAME("class veldrin::om::Item", veldrin::om::Item)

namespace veldrin::lua::om {

namespace {

using ::veldrin::om::Item;

std::weak_ptr<Item> SetStacks(std::weak_ptr<Item> ref, int stacks) {
  LockOrThrow(ref, Once([] { return NativeReferenceError("item", "set_stacks"); }))
      ->SetStacks(stacks);
  // Returned so that a script can chain further calls on the item.
  return ref;
}

}  // namespace

template <>
luabind::scope RegisterLuaType<Item>(lua_State* L) {
  auto bound = RegisterObjectClass<Item, ObjectForm::kComponent>(L, "Item");
  AddComponentMembers<Item>(bound, {"stacks"});
  bound.def("set_stacks", &SetStacks);
  return std::move(bound);
}

}  // namespace veldrin::lua::om
