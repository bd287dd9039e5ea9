// Entity: the weak stand-alone form, with the entity's own text form.
#include <memory>
#include <string>
#include <type_traits>

#include "core/exception.h"
#include "lib/lua/om/object_class.h"
#include "lib/lua/om/register_lua_type.h"
#include "om/components/component.h"
#include "om/entity.h"
#include "om/entity_lifecycle.h"

// Exposes Entity to Lua through weak references, so a script never keeps an entity alive by
// holding one. Each function locks the reference for the length of its call or passes it on to the
// component helpers. What an expired entity means depends on the member: the uri and player id
// read as empty text and the initializing test as false, while traces, the debug text and the
// player id setter throw. The field traces share one template that picks the wrapper from the
// field's type.
VELDRIN_LUA_TYPE_NAME("class veldrin::om::Entity", veldrin::om::Entity)
VELDRIN_LUA_TYPE_NAME("class veldrin::om::Component", veldrin::om::Component)

namespace veldrin::lua::om {

namespace {

using ::veldrin::om::Component;
using ::veldrin::om::Entity;
using EntityRef = std::weak_ptr<Entity>;

std::string EntityText(EntityRef ref) {
  // The lock is taken once and kept, so the entity cannot vanish between the test and the
  // conversion to text.
  const std::shared_ptr<Entity> entity = ref.lock();
  if (!entity) return "(invalid entity reference)";
  return ToText(*entity);
}

// The reason is checked before the reference is locked. The category is fixed at 5, as in the
// two-argument field traces, since this member takes none from the script.
std::shared_ptr<TraceWrapper> TraceObject(EntityRef ref, const char* reason) {
  CheckedTraceReason(reason);
  const std::shared_ptr<Entity> entity = ref.lock();
  if (!entity) throw core::Exception("cannot trace expired entity reference");
  return std::make_shared<TraceWrapper>(entity->TraceObjectChanges(reason, 5), *entity);
}

std::string GetUri(EntityRef ref) {
  const std::shared_ptr<Entity> entity = ref.lock();
  // An expired reference reads as an empty string, so a caller cannot tell it from an entity whose
  // uri is empty.
  return entity ? entity->GetUri() : std::string();
}

// Same rule as get_uri: expired gives empty text. The setter below is stricter.
std::string GetPlayerId(EntityRef ref) {
  const std::shared_ptr<Entity> entity = ref.lock();
  return entity ? entity->GetPlayerId() : std::string();
}

void SetPlayerId(EntityRef ref, const std::string& playerId) {
  const std::shared_ptr<Entity> entity = ref.lock();
  // A write to an expired entity would be lost without notice, so it throws where the getter
  // answers with empty text.
  if (!entity) throw core::Exception("cannot set player id on expired entity reference");
  entity->SetPlayerId(playerId);
}

// An expired entity has no text to read or write: a Lua error, not a
// null dereference.
std::string GetDebugText(EntityRef ref) {
  // The message is a temporary string; it lives to the end of this full expression, so the pointer
  // from c_str() stays valid while LockOrThrow runs.
  return LockOrThrow(ref, ReferenceError("entity", "get_debug_text").c_str())->GetDebugText();
}

void SetDebugText(EntityRef ref, const std::string& text) {
  LockOrThrow(ref, ReferenceError("entity", "set_debug_text").c_str())->SetDebugText(text);
}

// The reference is handed on without being locked, so what happens to an expired one is decided by
// the helper. luabind supplies L itself: a script passes just the entity and the name.
luabind::object GetComponent(lua_State* L, EntityRef ref, const std::string& name) {
  return ::veldrin::om::LuaGetComponent(L, std::move(ref), name.c_str());
}

luabind::object AddComponent(lua_State* L, EntityRef ref, const std::string& name) {
  return ::veldrin::om::LuaAddComponent(L, std::move(ref), name.c_str());
}

void RemoveComponent(lua_State* L, EntityRef ref, const std::string& name) {
  ::veldrin::om::LuaRemoveComponent(L, std::move(ref), name.c_str());
}

// Get is the accessor that yields the field to trace, and Member is the address of the Lua name
// used in the error. Both are template arguments so that each instantiation is a plain function
// whose parameters are the ones Lua passes.
template <typename Field, Field& (Entity::*Get)(), const char* const* Member>
auto TraceEntityField(EntityRef ref, const char* reason, int category) {
  CheckedTraceReason(reason);
  const std::shared_ptr<Entity> entity =
      LockOrThrow(ref, NativeReferenceError("entity", *Member).c_str());
  // The entity is held by a strong pointer here, so the field reference stays valid while the
  // trace is created.
  auto trace = ((*entity).*Get)().TraceChanges(reason, category);
  using Trace = typename decltype(trace)::element_type;
  // The return type is deduced, and the two wrappers are different types. With if constexpr one
  // branch is discarded for each Field, which leaves a single return type; a plain if would not
  // compile.
  if constexpr (std::is_same_v<Field, ::veldrin::dm::Boxed<std::string, 5>>) {
    return std::make_shared<BoxedTraceWrapper<Trace>>(std::move(trace));
  } else {
    return std::make_shared<MapTraceWrapper<Trace>>(std::move(trace));
  }
}
// The form without a category: it forwards with 5 and so shares the checks and the wrapper choice
// above.
template <typename Field, Field& (Entity::*Get)(), const char* const* Member>
auto TraceEntityFieldAsync(EntityRef ref, const char* reason) {
  return TraceEntityField<Field, Get, Member>(std::move(ref), reason, 5);
}

// Named constants, because the templates take the address of the name and a string literal cannot
// serve as a template argument.
const char* const kTraceComponents = "trace_components";
const char* const kTraceLuaComponents = "trace_lua_components";
const char* const kTracePlayerId = "trace_player_id";

// An expired entity counts as not initializing.
bool IsInitializingComponents(EntityRef ref) {
  const std::shared_ptr<Entity> entity = ref.lock();
  return entity && entity->IsInitializingComponents();
}

}  // namespace

template <>
luabind::scope RegisterLuaType<Component>(lua_State*) {
  // Registered with a name but no members of its own.
  return luabind::class_<Component>(ClassName("Component"));
}

template <>
luabind::scope RegisterLuaType<Entity>(lua_State* L) {
  auto bound = RegisterObjectClass<Entity, ObjectForm::kWeak>(L, "Entity", &EntityText);
  // Each field trace is bound twice under one name. luabind picks the overload by the arguments:
  // entity, reason and category reach TraceEntityField, entity and reason alone reach
  // TraceEntityFieldAsync.
  bound.def("trace_object", &TraceObject)
      .def("get_uri", &GetUri)
      .def("get_player_id", &GetPlayerId)
      .def("set_player_id", &SetPlayerId)
      .def("get_debug_text", &GetDebugText)
      .def("set_debug_text", &SetDebugText)
      .def("get_component", &GetComponent)
      .def("add_component", &AddComponent)
      .def("trace_components", &TraceEntityField<::veldrin::om::ComponentMap,
                                                 &Entity::GetComponentsField, &kTraceComponents>)
      .def("trace_components",
           &TraceEntityFieldAsync<::veldrin::om::ComponentMap, &Entity::GetComponentsField,
                                  &kTraceComponents>)
      .def("trace_lua_components",
           &TraceEntityField<::veldrin::om::LuaComponentMap, &Entity::GetLuaComponentsField,
                             &kTraceLuaComponents>)
      .def("trace_lua_components",
           &TraceEntityFieldAsync<::veldrin::om::LuaComponentMap, &Entity::GetLuaComponentsField,
                                  &kTraceLuaComponents>)
      .def("remove_component", &RemoveComponent)
      .def("trace_player_id", &TraceEntityField<::veldrin::dm::Boxed<std::string, 5>,
                                                &Entity::GetPlayerIdField, &kTracePlayerId>)
      .def("trace_player_id", &TraceEntityFieldAsync<::veldrin::dm::Boxed<std::string, 5>,
                                                     &Entity::GetPlayerIdField, &kTracePlayerId>)
      .def("is_initializing_components", &IsInitializingComponents);
  return std::move(bound);
}

}  // namespace veldrin::lua::om
