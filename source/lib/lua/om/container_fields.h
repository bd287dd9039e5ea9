#pragma once

// The generated members of a component's map and set fields. The members
// with several results (each_ and first_) are plain C functions that go
// into the class table once the class is registered.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "dm/map.h"
#include "dm/set.h"
#include "lib/lua/dm/trace_wrappers.h"
#include "lib/lua/om/object_class.h"
#include "lib/marshall/storable.h"

namespace veldrin::lua {

// Which members a container field has; each class names its own.
enum ContainerMembers : uint32_t {
  kGetItem = 1,
  kContainsItem = 2,
  kEachItem = 4,
  kFirstItem = 8,
  kNumItems = 16,
  kAddItem = 32,
  kRemoveItem = 64,
  kTraceItems = 128,
  kAllItemMembers = 255,
};

namespace detail {

// The raw members fail as luabind makes the bound ones fail: the
// exception's kind, then its text in quotes.
template <typename Body>
int ProtectMemberCall(lua_State* L, Body&& body) {
  std::string failure;
  try {
    return body();
  } catch (const std::logic_error& error) {
    failure = std::string("std::logic_error: '") + error.what() + "'";
  } catch (const std::runtime_error& error) {
    failure = std::string("std::runtime_error: '") + error.what() + "'";
  } catch (const std::exception& error) {
    failure = std::string("std::exception: '") + error.what() + "'";
  } catch (CrashException* crash) {
    failure = crash->GetText();
    delete crash;
  }
  lua_pushlstring(L, failure.data(), failure.size());
  return lua_error(L);
}

template <typename T, size_t I>
using FieldType = std::decay_t<decltype(FieldOf<T, I>(std::declval<T&>()))>;

// The element name a class gave field I ("child" for "children").
template <typename T, size_t I>
struct ItemName {
  static inline const char* value = "";
};

template <typename T, size_t I>
std::string ItemError(const char* verb) {
  return NativeReferenceError(T::kClassName, (std::string(verb) + ItemName<T, I>::value).c_str());
}

// The container inside a live component, sharing its ownership: a weak
// reference made from it expires with the component.
template <typename T, size_t I>
std::shared_ptr<FieldType<T, I>> ContainerOf(const std::shared_ptr<T>& component) {
  return std::shared_ptr<FieldType<T, I>>(component, &FieldOf<T, I>(*component));
}

template <typename V>
struct IsWeak : std::false_type {};
template <typename V>
struct IsWeak<std::weak_ptr<V>> : std::true_type {};

template <typename T>
std::weak_ptr<T> SelfOf(lua_State* L) {
  return luabind::object_cast<std::weak_ptr<T>>(luabind::object(luabind::from_stack(L, 1)));
}

template <typename V>
void PushValue(lua_State* L, const V& value) {
  luabind::object(L, value).push(L);
}

// Maps.

template <typename T, size_t I>
auto GetItem(std::weak_ptr<T> ref, const typename FieldType<T, I>::Key& key) {
  const auto component = LockOrThrow(ref, Once([] { return ItemError<T, I>("get_"); }));
  using Value = typename FieldType<T, I>::Value;
  return FieldOf<T, I>(*component).GetOrDefault(key, Value());
}
template <typename T, size_t I>
bool ContainsItem(std::weak_ptr<T> ref, const typename FieldType<T, I>::Key& key) {
  const auto component = LockOrThrow(ref, Once([] { return ItemError<T, I>("contains_"); }));
  return FieldOf<T, I>(*component).Contains(key);
}
template <typename T, size_t I>
int NumMapItems(std::weak_ptr<T> ref) {
  return static_cast<int>(
      FieldOf<T, I>(*LockOrThrow(ref, "invalid reference in native num")).GetSize());
}
template <typename T, size_t I>
std::weak_ptr<T> AddMapItem(std::weak_ptr<T> ref, const typename FieldType<T, I>::Key& key,
                            const typename FieldType<T, I>::Value& value) {
  // Held across the notices: a script's trace may remove the component.
  const auto component = LockOrThrow(ref, Once([] { return ItemError<T, I>("add_"); }));
  auto& map = FieldOf<T, I>(*component);
  if constexpr (std::is_same_v<typename FieldType<T, I>::Value, luabind::object>)
    marshall::RequireStorable(map.GetStore(), value, T::kClassName);
  map.Add(key, value);
  return ref;
}
template <typename T, size_t I>
std::weak_ptr<T> RemoveMapItem(std::weak_ptr<T> ref, const typename FieldType<T, I>::Key& key) {
  FieldOf<T, I>(*LockOrThrow(ref, Once([] { return ItemError<T, I>("remove_"); }))).Remove(key);
  return ref;
}
template <typename T, size_t I>
std::string TraceItemsError() {
  return NativeReferenceError(T::kClassName,
                              (std::string("trace_") + std::get<I>(T::Fields()).name).c_str());
}
template <typename T, size_t I>
auto TraceMap(std::weak_ptr<T> ref, const char* reason, int category) {
  CheckedTraceReason(reason);
  const auto component = LockOrThrow(ref, Once([] { return TraceItemsError<T, I>(); }));
  auto trace = FieldOf<T, I>(*component).TraceChanges(reason, category);
  return std::make_shared<MapTraceWrapper<typename decltype(trace)::element_type>>(
      std::move(trace));
}
template <typename T, size_t I>
auto TraceMapAsync(std::weak_ptr<T> ref, const char* reason) {
  return TraceMap<T, I>(std::move(ref), reason, 5);
}

// One step of a generic for over a map: key and value, nothing at the end
// or once the component is gone. Entries whose weak value expired are
// passed over.
template <typename M>
int StepMap(lua_State* L) {
  return ProtectMemberCall(L, [L] {
    auto* walk =
        luabind::object_cast<MapIteratorWrapper<M>*>(luabind::object(luabind::from_stack(L, 1)));
    if (!walk) return 0;
    auto entry = walk->Step();
    if constexpr (IsWeak<typename M::Value>::value) {
      while (entry && entry->second.expired()) entry = walk->Step();
    }
    if (!entry) return 0;
    PushValue(L, entry->first);
    PushValue(L, entry->second);
    return 2;
  });
}

template <typename T, size_t I>
int EachMapItem(lua_State* L) {
  return ProtectMemberCall(L, [L] {
    using M = FieldType<T, I>;
    const auto component = LockOrThrow(SelfOf<T>(L), Once([] { return ItemError<T, I>("each_"); }));
    const std::shared_ptr<M> map = ContainerOf<T, I>(component);
    MapIteratorWrapper<M> walk;
    walk.Start(map);
    lua_pushcfunction(L, &StepMap<M>);
    luabind::object(L, std::move(walk)).push(L);
    lua_pushinteger(L, 1);
    return 3;
  });
}

// The first entry as it stands, an expired value included.
template <typename T, size_t I>
int FirstMapItem(lua_State* L) {
  return ProtectMemberCall(L, [L] {
    const auto component =
        LockOrThrow(SelfOf<T>(L), Once([] { return ItemError<T, I>("first_"); }));
    const auto& map = FieldOf<T, I>(*component);
    if (map.IsEmpty()) return 0;
    const auto entry = *map.begin();
    PushValue(L, entry.first);
    PushValue(L, entry.second);
    return 2;
  });
}

// Sets.

template <typename T, size_t I>
int NumSetItems(std::weak_ptr<T> ref) {
  const auto component = LockOrThrow(
      ref, Once([] {
        return NativeReferenceError(T::kClassName,
                                    (std::string("num_") + std::get<I>(T::Fields()).name).c_str());
      }));
  return static_cast<int>(FieldOf<T, I>(*component).GetSize());
}
template <typename T, size_t I>
bool ContainsSetItem(std::weak_ptr<T> ref, const typename FieldType<T, I>::Value& element) {
  return FieldOf<T, I>(*LockOrThrow(ref, Once([] { return ItemError<T, I>("contains_"); })))
      .Contains(element);
}
template <typename T, size_t I>
std::weak_ptr<T> AddSetItem(std::weak_ptr<T> ref, const typename FieldType<T, I>::Value& element) {
  // Held across the notice: a script's trace may remove the component.
  const auto component = LockOrThrow(ref, Once([] { return ItemError<T, I>("add_"); }));
  auto& set = FieldOf<T, I>(*component);
  if (!set.Contains(element)) set.Insert(element);
  return ref;
}
template <typename T, size_t I>
std::weak_ptr<T> RemoveSetItem(std::weak_ptr<T> ref,
                               const typename FieldType<T, I>::Value& element) {
  FieldOf<T, I>(*LockOrThrow(ref, Once([] { return ItemError<T, I>("remove_"); }))).Remove(element);
  return ref;
}
template <typename T, size_t I>
auto TraceSet(std::weak_ptr<T> ref, const char* reason, int category) {
  CheckedTraceReason(reason);
  const auto component = LockOrThrow(ref, Once([] { return TraceItemsError<T, I>(); }));
  auto trace = FieldOf<T, I>(*component).TraceChanges(reason, category);
  return std::make_shared<SetTraceWrapper<typename decltype(trace)::element_type>>(
      std::move(trace));
}
template <typename T, size_t I>
auto TraceSetAsync(std::weak_ptr<T> ref, const char* reason) {
  return TraceSet<T, I>(std::move(ref), reason, 5);
}

// The step checks its index every time: the set may have shrunk since.
// Expired weak elements are passed over, so one dead entity does not end
// the walk.
template <typename S>
int StepSet(lua_State* L) {
  return ProtectMemberCall(L, [L] {
    auto* walk = luabind::object_cast<SetIterator<S>*>(luabind::object(luabind::from_stack(L, 1)));
    if (!walk || walk->setReference.expired()) return 0;
    const auto& elements = walk->set->GetContainer();
    if constexpr (IsWeak<typename S::Value>::value) {
      while (walk->position < elements.size() && elements[walk->position].expired()) {
        ++walk->position;
      }
    }
    if (walk->position >= elements.size()) return 0;
    PushValue(L, elements[walk->position++]);
    return 1;
  });
}

template <typename T, size_t I>
int EachSetItem(lua_State* L) {
  return ProtectMemberCall(L, [L] {
    using S = FieldType<T, I>;
    const auto component = LockOrThrow(SelfOf<T>(L), Once([] { return ItemError<T, I>("each_"); }));
    const std::shared_ptr<S> set = ContainerOf<T, I>(component);
    SetIterator<S> walk;
    walk.setReference = set;
    walk.set = set.get();
    lua_pushcfunction(L, &StepSet<S>);
    luabind::object(L, std::move(walk)).push(L);
    lua_pushinteger(L, 1);
    return 3;
  });
}

template <typename T, size_t I>
int FirstSetItem(lua_State* L) {
  return ProtectMemberCall(L, [L] {
    const auto component =
        LockOrThrow(SelfOf<T>(L), Once([] { return ItemError<T, I>("first_"); }));
    const auto& elements = FieldOf<T, I>(*component).GetContainer();
    if (elements.empty()) return 0;
    PushValue(L, elements.front());
    return 1;
  });
}

template <typename F>
struct IsSetField : std::false_type {};
template <typename V>
struct IsSetField<::veldrin::dm::Set<V>> : std::true_type {};

inline bool Has(uint32_t members, ContainerMembers member) { return (members & member) != 0; }

}  // namespace detail

// The single-result members of container field I of T: get_, contains_,
// num_, add_, remove_ and trace_, as `members` asks. `item` is the element
// name; the field name comes from T::Fields().
template <typename T, size_t I, typename Class>
void AddContainerField(Class& bound, const char* item, uint32_t members) {
  using namespace detail;
  ItemName<T, I>::value = ClassName(item);
  const std::string name = item;
  const std::string field = std::get<I>(T::Fields()).name;
  if constexpr (IsSetField<FieldType<T, I>>::value) {
    if (Has(members, kContainsItem))
      bound.def(ClassName("contains_" + name), &ContainsSetItem<T, I>);
    if (Has(members, kNumItems)) bound.def(ClassName("num_" + field), &NumSetItems<T, I>);
    if (Has(members, kAddItem)) bound.def(ClassName("add_" + name), &AddSetItem<T, I>);
    if (Has(members, kRemoveItem)) bound.def(ClassName("remove_" + name), &RemoveSetItem<T, I>);
    if (Has(members, kTraceItems)) {
      bound.def(ClassName("trace_" + field), &TraceSet<T, I>)
          .def(ClassName("trace_" + field), &TraceSetAsync<T, I>);
    }
  } else {
    if (Has(members, kGetItem)) bound.def(ClassName("get_" + name), &GetItem<T, I>);
    if (Has(members, kContainsItem)) bound.def(ClassName("contains_" + name), &ContainsItem<T, I>);
    if (Has(members, kNumItems)) bound.def(ClassName("num_" + field), &NumMapItems<T, I>);
    if (Has(members, kAddItem)) bound.def(ClassName("add_" + name), &AddMapItem<T, I>);
    if (Has(members, kRemoveItem)) bound.def(ClassName("remove_" + name), &RemoveMapItem<T, I>);
    if (Has(members, kTraceItems)) {
      bound.def(ClassName("trace_" + field), &TraceMap<T, I>)
          .def(ClassName("trace_" + field), &TraceMapAsync<T, I>);
    }
  }
}

// each_ and first_ of container field I, into the registered class table.
template <typename T, size_t I>
void SetContainerIteration(lua_State* L, luabind::object classTable, const char* item,
                           uint32_t members) {
  using namespace detail;
  const std::string name = item;
  const auto set = [&](const std::string& member, lua_CFunction function) {
    lua_pushcfunction(L, function);
    classTable[member] = luabind::object(luabind::from_stack(L, -1));
    lua_pop(L, 1);
  };
  if constexpr (IsSetField<FieldType<T, I>>::value) {
    if (Has(members, kEachItem)) set("each_" + name, &EachSetItem<T, I>);
    if (Has(members, kFirstItem)) set("first_" + name, &FirstSetItem<T, I>);
  } else {
    if (Has(members, kEachItem)) set("each_" + name, &EachMapItem<T, I>);
    if (Has(members, kFirstItem)) set("first_" + name, &FirstMapItem<T, I>);
  }
}

}  // namespace veldrin::lua
