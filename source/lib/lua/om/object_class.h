#pragma once

// The frame every object-model class shares in Lua: the convertor by type
// id, the type members and the common members, in one of three forms.
// Members reach the object through a reference taken by value and locked
// for the call; nothing is bound straight to the native class, since a
// weak holder hands such a member a missing object once it expires.
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "dm/boxed.h"
#include "dm/object.h"
#include "dm/store.h"
#include "lib/json/node.h"
#include "lib/lua/dm/object_class_cast.h"
#include "lib/lua/dm/trace_wrapper.h"
#include "lib/lua/dm/trace_wrappers.h"
#include "lib/lua/luabind.h"
#include "lib/lua/om/deep_region_guard_binding.h"
#include "lib/lua/register.h"
#include "lib/lua/script_host/script_host.h"
#include "om/components/component.h"

namespace veldrin::lua {

namespace detail {

// A component that reached Lua as a Component is still its own class there.
template <typename T>
struct HolderBase<T, std::enable_if_t<std::is_base_of_v<::veldrin::om::Component, T> &&
                                      !std::is_same_v<T, ::veldrin::om::Component>>> {
  using type = ::veldrin::om::Component;
};

}  // namespace detail

enum class ObjectForm {
  kWeak,       // weak reference, no base: is_valid and equals
  kComponent,  // weak reference, base Component: is_valid
  kStrong,     // shared reference, no base
};

template <typename T, ObjectForm Form>
using ObjectRef =
    std::conditional_t<Form == ObjectForm::kStrong, std::shared_ptr<T>, std::weak_ptr<T>>;

template <typename T>
std::shared_ptr<T> Lock(const std::weak_ptr<T>& ref) {
  return ref.lock();
}
template <typename T>
std::shared_ptr<T> Lock(const std::shared_ptr<T>& ref) {
  return ref;
}

// The object, or std::invalid_argument with `message`.
template <typename Ref>
auto LockOrThrow(const Ref& ref, const char* message) {
  auto object = Lock(ref);
  if (!object) throw std::invalid_argument(message);
  return object;
}

// A trace's reason from Lua, where nil arrives as a null text: refused, so
// that no trace is made without one.
inline const char* CheckedTraceReason(const char* reason) {
  if (!reason) throw std::invalid_argument("a trace needs a reason, not nil");
  return reason;
}

// The message of a call site, made at its first call: the members' texts
// are fixed, and a call should not build one it will not need.
template <typename Make>
const char* Once(Make make) {
  static const std::string text = make();
  return text.c_str();
}

// "invalid reference in native <snake>::<member>": the generated members.
std::string NativeReferenceError(const char* snake, const char* member);
// "invalid reference in <snake>::<member>": the hand-written ones.
std::string ReferenceError(const char* snake, const char* member);

// The object's debug JSON, as Lua sees it.
luabind::object ObjectJsonToLua(lua_State* L, const ::veldrin::dm::Object& object);

namespace detail {

template <typename T, typename Ref>
bool IsValid(Ref ref) {
  return Lock(ref) != nullptr;
}
// Two expired references are equal.
template <typename T, typename Ref>
bool SameObject(Ref a, Ref b) {
  return Lock(a).get() == Lock(b).get();
}
template <typename T, typename Ref>
std::string ToJson(Ref ref) {
  const auto object = Lock(ref);
  return object ? object->GetObjectAddress() : std::string("null");
}
template <typename T, typename Ref>
int GetId(Ref ref) {
  return static_cast<int>(LockOrThrow(ref, "invalid reference in native get_id")->GetObjectId());
}
template <typename T, typename Ref>
int GetStoreId(Ref ref) {
  return LockOrThrow(ref, "invalid reference in native get_store_id")->GetStoreId();
}
template <typename T, typename Ref>
std::string GetAddress(Ref ref) {
  return LockOrThrow(ref, "invalid reference in native get_address")->GetObjectAddress();
}
template <typename T, typename Ref>
luabind::object Serialize(lua_State* L, Ref ref) {
  const auto object = Lock(ref);
  if (!object) return luabind::object();
  return ObjectJsonToLua(L, *object);
}
template <typename T, typename Ref>
std::shared_ptr<TraceWrapper> Trace(Ref ref, const char* reason, int category) {
  CheckedTraceReason(reason);
  const auto object = LockOrThrow(ref, "invalid reference in native :trace_changes");
  return std::make_shared<TraceWrapper>(object->TraceObjectChanges(reason, category), *object);
}
template <typename T, typename Ref>
std::shared_ptr<TraceWrapper> TraceAsync(Ref ref, const char* reason) {
  return Trace<T, Ref>(std::move(ref), reason, 5);
}
template <int Id, typename Ref>
int ObjectTypeIdOf(Ref) {
  return Id;
}
template <typename T, typename Ref>
std::string ShortText(Ref) {
  return IdentityOf<T>().shortText;
}

template <typename T, ObjectForm Form>
luabind::object ConvertObject(lua_State* L, const std::shared_ptr<::veldrin::dm::Object>& object) {
  if (!object) return luabind::object();
  // The type id the host chose the convertor by names the class.
  std::shared_ptr<T> typed = std::static_pointer_cast<T>(object);
  return luabind::object(L, ObjectRef<T, Form>(std::move(typed)));
}

template <typename T, ObjectForm Form>
struct ObjectClassOf {
  using type = luabind::class_<T>;
};
template <typename T>
struct ObjectClassOf<T, ObjectForm::kComponent> {
  using type = luabind::class_<T, luabind::bases<::veldrin::om::Component>>;
};
template <typename T>
struct ObjectClassOf<T, ObjectForm::kStrong> {
  using type = luabind::class_<T, std::shared_ptr<T>>;
};

}  // namespace detail

template <typename T, ObjectForm Form>
using ObjectClass = typename detail::ObjectClassOf<T, Form>::type;

// The class `name` of T with its common members; the convertor for T's
// type id goes to the host of L (a second one for the id fails there).
// `text` is the class's __tostring, taking ObjectRef<T, Form>; by default
// the class name in brackets.
template <typename T, ObjectForm Form, typename Text>
ObjectClass<T, Form> RegisterObjectClass(lua_State* L, const char* name, Text text) {
  using Ref = ObjectRef<T, Form>;
  const char* className = ClassName(name);
  ScriptHost::GetScriptHost(L)->AddObjectToLuaConvertor(T::GetObjectTypeStatic(),
                                                        &detail::ConvertObject<T, Form>);
  ObjectClass<T, Form> bound(className);
  dm::AddCastFromObject(bound);
  AddTypeMembers(bound, text);
  bound.def("__eq", &detail::SameObject<T, Ref>)
      .def("__get_userdata_type_id", &detail::UserdataTypeIdAlone<T::GetObjectTypeStatic()>)
      .def("__get_userdata_type_id", &detail::ObjectTypeIdOf<T::GetObjectTypeStatic(), Ref>)
      .def("__tojson", &detail::ToJson<T, Ref>)
      .def("get_id", &detail::GetId<T, Ref>)
      .def("get_store_id", &detail::GetStoreId<T, Ref>)
      .def("get_address", &detail::GetAddress<T, Ref>)
      .def("serialize", &detail::Serialize<T, Ref>)
      .def("trace", &detail::Trace<T, Ref>)
      .def("trace", &detail::TraceAsync<T, Ref>);
  if constexpr (Form != ObjectForm::kStrong) bound.def("is_valid", &detail::IsValid<T, Ref>);
  if constexpr (Form == ObjectForm::kWeak) bound.def("equals", &detail::SameObject<T, Ref>);
  return bound;
}

template <typename T, ObjectForm Form>
ObjectClass<T, Form> RegisterObjectClass(lua_State* L, const char* name) {
  return RegisterObjectClass<T, Form>(L, name, &detail::ShortText<T, ObjectRef<T, Form>>);
}

namespace detail {

template <typename T, size_t I>
auto& FieldOf(T& object) {
  return object.*(std::get<I>(T::Fields()).member);
}
template <typename T, size_t I>
std::string FieldMemberError(const char* verb) {
  return NativeReferenceError(T::kClassName,
                              (std::string(verb) + std::get<I>(T::Fields()).name).c_str());
}

template <typename T, size_t I>
auto GetField(std::weak_ptr<T> ref) {
  const auto object = LockOrThrow(ref, Once([] { return FieldMemberError<T, I>("get_"); }));
  using Value = typename std::decay_t<decltype(FieldOf<T, I>(*object))>::Value;
  return Value(*FieldOf<T, I>(*object));
}
template <typename T, size_t I>
std::weak_ptr<T> SetField(
    std::weak_ptr<T> ref,
    const typename std::decay_t<decltype(FieldOf<T, I>(std::declval<T&>()))>::Value& value) {
  const auto object = LockOrThrow(ref, Once([] { return FieldMemberError<T, I>("set_"); }));
  FieldOf<T, I>(*object) = value;
  return ref;
}
template <typename V>
struct IsRegionPointer : std::false_type {};
template <typename S, int D, int N>
struct IsRegionPointer<std::shared_ptr<::veldrin::dm::Boxed<::veldrin::csg::Region<S, D>, N>>>
    : std::true_type {};

// A field that points at a region box is followed into the box: a script
// hears the region change, not only the pointer.
template <typename T, size_t I>
auto TraceField(std::weak_ptr<T> ref, const char* reason, int category) {
  CheckedTraceReason(reason);
  const auto object = LockOrThrow(ref, Once([] { return FieldMemberError<T, I>("trace_"); }));
  auto& field = FieldOf<T, I>(*object);
  if constexpr (IsRegionPointer<typename std::decay_t<decltype(field)>::Value>::value) {
    return ::veldrin::lua::om::TraceDeepRegion(field, reason, category);
  } else {
    auto trace = field.TraceChanges(reason, category);
    using Wrapper = BoxedTraceWrapper<typename decltype(trace)::element_type>;
    return std::make_shared<Wrapper>(std::move(trace));
  }
}
template <typename T, size_t I>
auto TraceFieldAsync(std::weak_ptr<T> ref, const char* reason) {
  return TraceField<T, I>(std::move(ref), reason, 5);
}

template <typename F>
struct IsBoxed : std::false_type {};
template <typename V, int N>
struct IsBoxed<::veldrin::dm::Boxed<V, N>> : std::true_type {};
template <typename T, size_t I>
constexpr bool kBoxedField =
    IsBoxed<std::decay_t<decltype(FieldOf<T, I>(std::declval<T&>()))>>::value;

template <typename T, typename Class, size_t... I>
void AddBoxedFields(Class& bound, std::initializer_list<const char*> ownSetters,
                    std::index_sequence<I...>) {
  const auto fields = T::Fields();
  const auto hasOwnSetter = [&](const char* name) {
    for (const char* own : ownSetters) {
      if (std::string(own) == name) return true;
    }
    return false;
  };
  (
      [&] {
        if constexpr (kBoxedField<T, I>) {
          const std::string name = std::get<I>(fields).name;
          bound.def(ClassName("get_" + name), &GetField<T, I>);
          if (!hasOwnSetter(name.c_str())) bound.def(ClassName("set_" + name), &SetField<T, I>);
        }
      }(),
      ...);
  (
      [&] {
        if constexpr (kBoxedField<T, I>) {
          const std::string name = std::get<I>(fields).name;
          bound.def(ClassName("trace_" + name), &TraceField<T, I>)
              .def(ClassName("trace_" + name), &TraceFieldAsync<T, I>);
        }
      }(),
      ...);
}

template <typename T>
std::weak_ptr<T> LoadFromJson(lua_State* L, std::weak_ptr<T> ref, const luabind::object& value) {
  const auto object =
      LockOrThrow(ref, Once([] { return NativeReferenceError(T::kClassName, "extend"); }));
  object->LoadFromJson(LuaToJson(L, value));
  return ref;
}
template <typename T>
luabind::object SaveToJson(lua_State* L, std::weak_ptr<T> ref) {
  const auto object =
      LockOrThrow(ref, Once([] { return NativeReferenceError(T::kClassName, "extend"); }));
  return ObjectJsonToLua(L, *object);
}

}  // namespace detail

// A component's load_from_json and save_to_json, then get_, set_ and
// trace_ of every boxed field of its table (T::Fields()): the
// getters and setters field by field, then the traces. The fields named in
// `ownSetters` get no generated setter: the class binds its own.
template <typename T, typename Class>
void AddComponentMembers(Class& bound, std::initializer_list<const char*> ownSetters = {}) {
  bound.def("load_from_json", &detail::LoadFromJson<T>).def("save_to_json", &detail::SaveToJson<T>);
  detail::AddBoxedFields<T>(bound, ownSetters,
                            std::make_index_sequence<std::tuple_size_v<decltype(T::Fields())>>());
}

}  // namespace veldrin::lua
