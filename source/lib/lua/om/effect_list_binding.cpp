// EffectList: the effects map, the initial pose and add and remove.
#include <memory>
#include <string>

#include "lib/lua/om/container_fields.h"
#include "lib/lua/om/lua_iteration.h"
#include "lib/lua/om/object_class.h"
#include "lib/lua/om/register_lua_type.h"
#include "om/components/effect.h"
#include "om/components/effect_list.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::om::EffectList", veldrin::om::EffectList)

namespace veldrin::lua::om {

namespace {

using ::veldrin::om::Effect;
using ::veldrin::om::EffectList;
using EffectListRef = std::weak_ptr<EffectList>;

constexpr size_t kEffects = 2;
constexpr size_t kInitialPoseAnimation = 3;
constexpr uint32_t kEffectMembers =
    kGetItem | kContainsItem | kEachItem | kFirstItem | kNumItems | kTraceItems;

std::shared_ptr<Effect> AddEffect(EffectListRef ref, const std::string& name, int startTime) {
  return LockOrThrow(ref, Once([] { return ReferenceError("effect_list", "add_effect"); }))
      ->AddEffect(name, startTime);
}

// nil, or an effect the list no longer holds, changes nothing.
EffectListRef RemoveEffect(EffectListRef ref, const std::shared_ptr<Effect>& effect) {
  LockOrThrow(ref, Once([] { return ReferenceError("effect_list", "remove_effect"); }))
      ->RemoveEffect(effect);
  return ref;
}

}  // namespace

template <>
luabind::scope RegisterLuaType<EffectList>(lua_State* L) {
  auto bound = RegisterObjectClass<EffectList, ObjectForm::kComponent>(L, "EffectList");
  // Only the initial pose of the boxed fields: the default's bookkeeping
  // belongs to the list.
  bound.def("load_from_json", &detail::LoadFromJson<EffectList>)
      .def("save_to_json", &detail::SaveToJson<EffectList>)
      .def("get_initial_pose_animation", &detail::GetField<EffectList, kInitialPoseAnimation>);
  AddContainerField<EffectList, kEffects>(bound, "effect", kEffectMembers);
  bound.def("add_effect", &AddEffect).def("remove_effect", &RemoveEffect);
  return std::move(bound);
}

template <>
void AddLuaIteration<EffectList>(lua_State* L, const luabind::object& classTable) {
  SetContainerIteration<EffectList, kEffects>(L, classTable, "effect", kEffectMembers);
}

}  // namespace veldrin::lua::om
