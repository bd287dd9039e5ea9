/*
 * Gives Lua scripts render entities, their skeletons and animation controllers, visibility handles
 * and the query flag constants as classes of `_veldrin.renderer`. A call on one of the first three
 * lands in a free function that takes the object as a shared pointer, turns it into a reference
 * through a checking helper and forwards to the object. Text and validity queries accept an empty
 * pointer, so a script can test or print a value before it relies on it. Starting an effect with
 * arguments takes a longer way: the Lua table is first read into effect parameters, and a failure
 * there may go to the script host instead of stopping the effect.
 */
#include "client/lua/lua_render_entity.h"

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "client/renderer/animation_controller.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/skeleton.h"
#include "csg/point.h"
#include "game_engine/render_model.h"
#include "game_engine/render_node.h"
#include "lib/lua/luabind.h"
#include "lib/lua/register.h"
#include "lib/lua/script_host/script_host.h"
#include "om/entity.h"
#include "om/selection.h"

namespace veldrin::lua::client {
namespace {

using ::veldrin::client::AnimationController;
using ::veldrin::client::EffectParams;
using ::veldrin::client::RenderEntity;
using ::veldrin::client::Skeleton;
using VisibilityHandle = RenderEntity::VisibilityHandle;
using EntityRef = std::shared_ptr<RenderEntity>;
using SkeletonRef = std::shared_ptr<Skeleton>;
using ControllerRef = std::shared_ptr<AnimationController>;
using NodeRef = std::shared_ptr<game_engine::RenderNode>;
using EntityWeak = std::weak_ptr<::veldrin::om::Entity>;
using Point3 = ::veldrin::csg::Point3;
using ::veldrin::om::Selection;

// Goes along with each key in GetMaterialPath, so a script names the key and has no say in this
// second argument.
constexpr const char* kDefaultMaterial = "materials/voxel.material.json";
// Exception text for arguments that are neither nil nor a table, such as the number 5. The effect
// runs as the text says when StartEffect's report to the host returns.
constexpr const char* kArgsNotATable = "Effect args not a table. Running effect with no args.";

// Only to name the class of the query flags.
struct QueryFlagsClass {};

// A weak value whose object is gone reaches these as an empty pointer.
template <typename T>
T& Live(const std::shared_ptr<T>& object, const char* owner, const char* member) {
  // Tested before the dereference, so a call through a gone object ends as an exception before
  // anything has changed. For an expired entity asked for its node the text is "invalid reference
  // in render_entity::get_node".
  if (!object) {
    throw std::invalid_argument(std::string("invalid reference in ") + owner + "::" + member);
  }
  return *object;
}

// Pass the Lua name of the member, as OpenRenderEntity registers it, since the string ends up in
// the error a script sees.
RenderEntity& Target(const EntityRef& entity, const char* member) {
  return Live(entity, "render_entity", member);
}

// Does not go through Target: an expired value gives a fixed text instead of an error, so logging
// a stale reference does not break the script.
std::string EntityText(const EntityRef& entity) {
  if (!entity) return "[RenderEntity expired]";
  return "[RenderEntity " + std::to_string(entity->GetObjectId()) + "]";
}

// Answers false for an empty pointer instead of throwing, so a script can ask this first. A live
// pointer is not enough: the entity's own IsValid must agree as well.
bool IsValid(const EntityRef& entity) { return entity && entity->IsValid(); }

NodeRef GetNode(const EntityRef& entity) { return Target(entity, "get_node").GetNode(); }

std::shared_ptr<game_engine::RenderModel> GetModel(const EntityRef& entity) {
  return Target(entity, "get_model").GetModel();
}

NodeRef FindNode(const EntityRef& entity, const std::string& name) {
  return Target(entity, "find_node").FindNode(name);
}

void Destroy(const EntityRef& entity) { Target(entity, "destroy").Destroy(); }

// Hands out a weak reference, so a script that stores the result does not keep the entity alive.
EntityWeak GetEntity(const EntityRef& entity) {
  return Target(entity, "get_entity").GetEntityRef();
}

Point3 GetPosition(const EntityRef& entity) { return Target(entity, "get_position").GetPosition(); }

std::string GetMaterialOverride(const EntityRef& entity) {
  return Target(entity, "get_material_override").GetMaterialOverride();
}

void SetMaterialOverride(const EntityRef& entity, const std::string& path) {
  Target(entity, "set_material_override").SetMaterialOverride(path);
}

bool GetParentOverride(const EntityRef& entity) {
  return Target(entity, "get_parent_override").GetParentOverride();
}

void SetParentOverride(const EntityRef& entity, bool value) {
  Target(entity, "set_parent_override").SetParentOverride(value);
}

// Scripts can take the number from `QueryFlags`, which OpenRenderEntity fills from the enum of
// RenderEntity, so both sides use the same value.
void AddQueryFlag(const EntityRef& entity, int flags) {
  Target(entity, "add_query_flag").AddQueryFlag(flags);
}

void RemoveQueryFlag(const EntityRef& entity, int flags) {
  Target(entity, "remove_query_flag").RemoveQueryFlag(flags);
}

bool HasQueryFlag(const EntityRef& entity, int flags) {
  return Target(entity, "has_query_flag").HasQueryFlag(flags);
}

// Lives inside the render entity: the Lua value expires with it.
std::weak_ptr<Skeleton> GetSkeleton(const EntityRef& entity) {
  Skeleton& skeleton = Target(entity, "get_skeleton").GetSkeleton();
  // The aliasing constructor points at the skeleton but shares the ownership count of the entity.
  // The strong reference ends with this statement, and the weak one left over expires together
  // with the entity. A separate shared pointer to the skeleton would try to delete an object that
  // is part of the entity.
  return SkeletonRef(entity, &skeleton);
}

std::weak_ptr<AnimationController> GetAnimationController(const EntityRef& entity) {
  return Target(entity, "get_animation_controller").GetWeakAnimationController();
}

std::string GetMaterialPath(const EntityRef& entity, const std::string& key) {
  return Target(entity, "get_material_path").GetMaterialPath(key, kDefaultMaterial);
}

// Unlike the skeleton and the controller, the handle goes to Lua as a shared pointer, so the Lua
// value is one of its owners.
std::shared_ptr<VisibilityHandle> GetVisibilityHandle(const EntityRef& entity) {
  return Target(entity, "get_visibility_override_handle").GetVisibilityOverrideHandle();
}

// Keys become text; a key of another type cannot.
std::string KeyText(lua_State* L, const luabind::object& key) {
  // Checked first because lua_tolstring returns null for a boolean, table or userdata key, and the
  // string constructor below must not get a null pointer.
  const int type = luabind::type(key);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) {
    throw std::invalid_argument(std::string("effect argument key of type ") +
                                lua_typename(L, type) + " is not a text");
  }
  // Works on a pushed copy, since lua_tolstring turns a number into a string in place. The number
  // key 1 and the string key "1" both give the text "1", and the key of the running iteration
  // stays as it was.
  key.push(L);
  size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  // Copied with its length, which keeps embedded zero bytes, and before the pop, because the
  // pointer is only good while the value is on the stack.
  std::string result(text, length);
  lua_pop(L, 1);
  return result;
}

Selection SelectionOf(lua_State* L, const std::string& key, const luabind::object& value) {
  const int type = luabind::type(value);
  // The cast is tried on userdata alone. A userdata of an unrelated class fails it and is refused
  // below.
  const bool entity = type == LUA_TUSERDATA && luabind::object_cast_nothrow<EntityWeak>(value);
  // A nested table under the key "size" stops here with "effect argument size of type table is no
  // entity, string, number or boolean".
  if (!entity && type != LUA_TSTRING && type != LUA_TNUMBER && type != LUA_TBOOLEAN) {
    throw std::invalid_argument("effect argument " + key + " of type " + lua_typename(L, type) +
                                " is no entity, string, number or boolean");
  }
  Selection selection;
  selection.SetLuaValue(value);
  return selection;
}

// Fills params entry by entry, so after an exception the entries read so far stay in it. Lua gives
// no order for walking a table, so which entries those are is not fixed.
void ReadEffectArgs(lua_State* L, const luabind::object& args, EffectParams& params) {
  const int type = luabind::type(args);
  // An explicit nil counts as no arguments and leaves params empty, which matches the overload
  // without the table.
  if (type == LUA_TNIL) return;
  if (type != LUA_TTABLE) throw std::invalid_argument(kArgsNotATable);
  for (luabind::iterator entry(args), end; entry != end; ++entry) {
    const std::string key = KeyText(L, entry.key());
    params.emplace(key, SelectionOf(L, key, *entry));
  }
}

int StartEffect(lua_State* L, const EntityRef& entity, const std::string& name,
                const luabind::object& args) {
  // Resolved outside the try block: a gone entity is an error for the script and is not reported
  // to the host as a bad argument.
  RenderEntity& target = Target(entity, "start_client_only_effect");
  // Declared outside the try block because the effect is started from it even after a caught
  // failure. With two good entries read before a bad one, the effect starts with those two.
  EffectParams params;
  try {
    ReadEffectArgs(L, args, params);
  } catch (const std::exception& error) {
    // Rethrown into the script only while the host does not filter;
    // otherwise the effect starts with what was read.
    ScriptHost* host = ScriptHost::GetScriptHost(L);
    // Without a host there is nobody to report to, so the script gets the original exception and
    // no effect starts.
    if (!host) throw;
    host->ReportCStackException(L, error);
  }
  return target.StartClientOnlyEffect(name, params);
}

// Second overload of the same Lua name: luabind picks by the number of arguments, so a call that
// leaves out the table lands here.
int StartEffectAlone(const EntityRef& entity, const std::string& name) {
  return Target(entity, "start_client_only_effect").StartClientOnlyEffect(name, {});
}

bool StopEffect(const EntityRef& entity, int id) {
  return Target(entity, "stop_client_only_effect").StopClientOnlyEffect(id);
}

Skeleton& SkeletonOf(const SkeletonRef& skeleton, const char* member) {
  return Live(skeleton, "skeleton", member);
}

NodeRef GetBoneNode(const SkeletonRef& skeleton, const std::string& bone) {
  return SkeletonOf(skeleton, "get_bone_node").GetBoneNode(bone);
}

float GetScale(const SkeletonRef& skeleton) { return SkeletonOf(skeleton, "get_scale").GetScale(); }

void SetScale(const SkeletonRef& skeleton, float scale) {
  SkeletonOf(skeleton, "set_scale").SetScale(scale);
}

AnimationController& ControllerOf(const ControllerRef& controller, const char* member) {
  return Live(controller, "animation_controller", member);
}

std::string ControllerText(const ControllerRef& controller) {
  if (!controller) return "[AnimationController expired]";
  return ToText(*controller);
}

void RotateBonesToFace(const ControllerRef& controller, const Point3& target) {
  ControllerOf(controller, "rotate_bones_to_face").RotateBonesToFace(target);
}

void ClearBoneTransforms(const ControllerRef& controller) {
  ControllerOf(controller, "clear_bone_transforms").ClearBoneTransforms();
}

void SetBoneTransformNodes(const ControllerRef& controller, const luabind::object& bones) {
  AnimationController& target = ControllerOf(controller, "set_bone_transform_nodes");
  // Checks the outer type alone; the entries go to the controller as they stand in the table. An
  // expired controller has already thrown by now, so that error comes first when both are wrong.
  if (luabind::type(bones) != LUA_TTABLE) {
    throw std::invalid_argument("set_bone_transform_nodes takes a table of bone names");
  }
  target.SetBoneTransformNodes(bones);
}

void ApplyCustomPose(const ControllerRef& controller, const std::string& animation, int timeMs) {
  ControllerOf(controller, "apply_custom_pose").ApplyCustomPose(animation, timeMs);
}

}  // namespace

void OpenRenderEntity(lua_State* L) {
  using luabind::class_;
  using luabind::def;
  // RenderEntity and VisibilityHandle name a shared pointer as their holder; Skeleton and
  // AnimationController name none and are handed out above as weak pointers. The member names here
  // must match the strings given to Target, SkeletonOf and ControllerOf, or an error would name a
  // member that scripts do not know.
  luabind::module(L, "_veldrin")[luabind::namespace_(
      "renderer")[class_<RenderEntity, std::shared_ptr<RenderEntity>>("RenderEntity")
                      .def("__tostring", &EntityText)
                      .def("is_valid", &IsValid)
                      .def("get_node", &GetNode)
                      .def("get_model", &GetModel)
                      .def("find_node", &FindNode)
                      .def("destroy", &Destroy)
                      .def("get_entity", &GetEntity)
                      .def("get_position", &GetPosition)
                      .def("get_material_override", &GetMaterialOverride)
                      .def("set_material_override", &SetMaterialOverride)
                      .def("get_parent_override", &GetParentOverride)
                      .def("set_parent_override", &SetParentOverride)
                      .def("add_query_flag", &AddQueryFlag)
                      .def("remove_query_flag", &RemoveQueryFlag)
                      .def("has_query_flag", &HasQueryFlag)
                      .def("get_skeleton", &GetSkeleton)
                      .def("get_animation_controller", &GetAnimationController)
                      .def("get_material_path", &GetMaterialPath)
                      .def("get_visibility_override_handle", &GetVisibilityHandle)
                      .def("start_client_only_effect", &StartEffect)
                      .def("start_client_only_effect", &StartEffectAlone)
                      .def("stop_client_only_effect", &StopEffect),
                  class_<Skeleton>("Skeleton")
                      .def("get_bone_node", &GetBoneNode)
                      .def("get_scale", &GetScale)
                      .def("set_scale", &SetScale),
                  class_<AnimationController>("AnimationController")
                      .def("__tostring", &ControllerText)
                      .def("rotate_bones_to_face", &RotateBonesToFace)
                      .def("clear_bone_transforms", &ClearBoneTransforms)
                      .def("set_bone_transform_nodes", &SetBoneTransformNodes)
                      .def("apply_custom_pose", &ApplyCustomPose),
                  class_<VisibilityHandle, std::shared_ptr<VisibilityHandle>>("VisibilityHandle")
                      .def("get_visible", &VisibilityHandle::GetVisible)
                      .def("set_visible", &VisibilityHandle::SetVisible)
                      .def("destroy", &VisibilityHandle::Destroy),
                  class_<QueryFlagsClass>("QueryFlags")
                      .enum_("constants")[luabind::value("UNSELECTABLE",
                                                         RenderEntity::UNSELECTABLE)]]];
}

}  // namespace veldrin::lua::client
