// RenderInfo: the boxed fields, the two sets, the flags and attachments.
#include <memory>
#include <stdexcept>
#include <string>

#include "lib/lua/om/container_fields.h"
#include "lib/lua/om/lua_iteration.h"
#include "lib/lua/om/object_class.h"
#include "lib/lua/om/register_lua_type.h"
#include "om/components/render_info.h"
#include "om/entity.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::om::RenderInfo", veldrin::om::RenderInfo)

namespace veldrin::lua::om {

namespace {

using ::veldrin::om::Entity;
using ::veldrin::om::RenderInfo;
using RenderInfoRef = std::weak_ptr<RenderInfo>;

// Positions of the two set fields, used as template arguments below. AddContainerField and
// SetContainerIteration must be given the same position and mask for a field, or the class and its
// iteration would describe different members.
constexpr size_t kAttachedEntities = 1;
constexpr size_t kMaterialMaps = 5;
// No add or remove bit: scripts change this set through attach_entity and remove_entity, which go
// through the component itself.
constexpr uint32_t kAttachedMembers = kEachItem | kFirstItem | kNumItems | kTraceItems;
constexpr uint32_t kMaterialMembers =
    kAddItem | kRemoveItem | kEachItem | kFirstItem | kNumItems | kTraceItems;

// Turns the weak reference into a shared one, which keeps the component alive to the end of the
// caller's statement. An expired reference throws with a text that names the member, as in
// "render_info::get_flag".
std::shared_ptr<RenderInfo> Locked(const RenderInfoRef& ref, const char* member) {
  std::shared_ptr<RenderInfo> renderInfo = ref.lock();
  if (!renderInfo) throw std::invalid_argument(ReferenceError("render_info", member));
  return renderInfo;
}

// Hands back the reference it was given, so calls chain: attach_entity(a):attach_entity(b).
RenderInfoRef AttachEntity(RenderInfoRef ref, std::weak_ptr<Entity> entity) {
  Locked(ref, "attach_entity")->AttachEntity(entity);
  return ref;
}

bool GetFlag(RenderInfoRef ref, int flag) { return Locked(ref, "get_flag")->GetFlag(flag); }

RenderInfoRef OnModelVariantsAdded(RenderInfoRef ref) {
  Locked(ref, "on_model_variants_added")->OnModelVariantsAdded();
  return ref;
}

// Looks up by uri, not by entity. With no match the result is an empty pointer, which scripts see
// as nil.
std::weak_ptr<Entity> RemoveEntity(RenderInfoRef ref, const std::string& uri) {
  return Locked(ref, "remove_entity")->RemoveEntity(uri);
}

}  // namespace

template <>
luabind::scope RegisterLuaType<RenderInfo>(lua_State* L) {
  auto bound = RegisterObjectClass<RenderInfo, ObjectForm::kComponent>(L, "RenderInfo");
  bound.enum_("RenderInfoFlagsTypes")
      [luabind::value("HAS_MODEL_VARIANTS", RenderInfo::HAS_MODEL_VARIANTS),
       luabind::value("CAN_ATTACH_ENTITIES", RenderInfo::CAN_ATTACH_ENTITIES),
       luabind::value("HAS_MATERIALS", RenderInfo::HAS_MATERIALS),
       luabind::value("CACHE_MODEL_GEOMETRY", RenderInfo::CACHE_MODEL_GEOMETRY)];
  // The flags change only through the members that own their bits.
  AddComponentMembers<RenderInfo>(bound, {"flags"});
  AddContainerField<RenderInfo, kAttachedEntities>(bound, "attached_entity", kAttachedMembers);
  AddContainerField<RenderInfo, kMaterialMaps>(bound, "material_map", kMaterialMembers);
  bound.def("attach_entity", &AttachEntity)
      .def("get_flag", &GetFlag)
      .def("on_model_variants_added", &OnModelVariantsAdded)
      .def("remove_entity", &RemoveEntity);
  return std::move(bound);
}

template <>
void AddLuaIteration<RenderInfo>(lua_State* L, const luabind::object& classTable) {
  // Takes the masks used at registration, so that the walks are set for the members the class was
  // given.
  SetContainerIteration<RenderInfo, kAttachedEntities>(L, classTable, "attached_entity",
                                                       kAttachedMembers);
  SetContainerIteration<RenderInfo, kMaterialMaps>(L, classTable, "material_map", kMaterialMembers);
}

}  // namespace veldrin::lua::om
