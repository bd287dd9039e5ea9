// ModelVariants: the variants map and add_variant.
#include <memory>
#include <string>

#include "lib/lua/om/container_fields.h"
#include "lib/lua/om/lua_iteration.h"
#include "lib/lua/om/object_class.h"
#include "lib/lua/om/register_lua_type.h"
#include "om/components/model_layer.h"
#include "om/components/model_variants.h"

// Binds ModelVariants to Lua as a weakly held component whose variants are read, walked, counted,
// removed and traced through generated container members. Adding goes through the component's own
// AddVariant instead.
VELDRIN_LUA_TYPE_NAME("class veldrin::om::ModelVariants", veldrin::om::ModelVariants)

namespace veldrin::lua::om {

namespace {

using ::veldrin::om::ModelLayer;
using ::veldrin::om::ModelVariants;

constexpr size_t kVariants = 0;
// Has no kAddItem, since add_variant is bound by hand. The same mask goes to the field members and
// to the iteration.
constexpr uint32_t kVariantMembers =
    kGetItem | kContainsItem | kEachItem | kFirstItem | kNumItems | kRemoveItem | kTraceItems;

// The locked pointer lives until the full expression ends, so the component outlasts the call. The
// script gets the resulting layer as a shared reference, the form ModelLayer is registered in.
std::shared_ptr<ModelLayer> AddVariant(std::weak_ptr<ModelVariants> ref, const std::string& name) {
  return LockOrThrow(ref, Once([] { return ReferenceError("model_variants", "add_variant"); }))
      ->AddVariant(name);
}

}  // namespace

template <>
luabind::scope RegisterLuaType<ModelVariants>(lua_State* L) {
  auto bound = RegisterObjectClass<ModelVariants, ObjectForm::kComponent>(L, "ModelVariants");
  AddComponentMembers<ModelVariants>(bound);
  AddContainerField<ModelVariants, kVariants>(bound, "variant", kVariantMembers);
  bound.def("add_variant", &AddVariant);
  return std::move(bound);
}

template <>
void AddLuaIteration<ModelVariants>(lua_State* L, const luabind::object& classTable) {
  SetContainerIteration<ModelVariants, kVariants>(L, classTable, "variant", kVariantMembers);
}

}  // namespace veldrin::lua::om
