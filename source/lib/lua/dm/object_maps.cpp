/*
 * Binds the maps of Lua values to scripts. One template, Members, supplies the functions of every
 * map class, and KeyOf converts its keys between Lua and C++, so a new key type needs its own
 * KeyOf. Added values are checked for storability and re-homed on the callback thread before they
 * enter the map. Binding has two steps: the classes are collected in a scope, and once that is
 * committed, the plain C functions are set on their tables.
 */
#include "lib/lua/dm/object_maps.h"

#include <cmath>
#include <iomanip>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "csg/point.h"
#include "dm/map_iterator.h"
#include "dm/store.h"
#include "lib/json/node.h"
#include "lib/lua/dm/object_class_cast.h"
#include "lib/lua/dm/trace_wrappers.h"
#include "lib/lua/register.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/marshall/lua_maps.h"
#include "lib/marshall/storable.h"
#include "lib/typeinfo/type.h"

#define VELDRIN_LUA_MAP_TYPE_NAME(Class, Base, type, name) \
  VELDRIN_LUA_TYPE_NAME("class veldrin::dm::" #Class, veldrin::dm::Class)
VELDRIN_LUA_TYPED_MAPS(VELDRIN_LUA_MAP_TYPE_NAME)
#undef VELDRIN_LUA_MAP_TYPE_NAME

namespace veldrin::lua::dm {

namespace {

namespace vdm = ::veldrin::dm;
using Object = luabind::object;

// A stored value belongs to the callback thread, not to the coroutine that
// stored it.
Object OnCallbackThread(const Object& value) {
  // A luabind object remembers the lua_State it was read from. A coroutine may be collected while
  // the map still holds the value, which would leave that pointer dangling, so the value is pushed
  // on the callback thread and read again there.
  lua_State* thread = ScriptHost::GetScriptHost(value.interpreter())->GetCallbackThread();
  value.push(thread);
  Object moved(luabind::from_stack(thread, -1));
  // The new object holds its own registry reference, so the pop only rebalances the thread's
  // stack.
  lua_pop(thread, 1);
  return moved;
}

// Keys as scripts give them: numbers, strings or points.
template <typename K>
struct KeyOf;

template <>
struct KeyOf<int> {
  using Argument = double;
  // Truncated toward zero and held to 32 bits: a script's 2^40 must not
  // be an undefined conversion.
  static int From(double number) {
    // NaN has to go first: it fails both range tests below and would reach the cast.
    if (std::isnan(number)) throw std::invalid_argument("map key is not a number");
    if (number >= 2147483647.0) return 2147483647;
    // Written as a difference because 2147483648 does not fit an int, so its negation would not be
    // an int literal.
    if (number <= -2147483648.0) return -2147483647 - 1;
    // 2.9 becomes 2 and -2.9 becomes -2, so 2.1 and 2.9 name the same entry.
    return static_cast<int>(number);
  }
  static void Push(lua_State* L, int key) { lua_pushinteger(L, key); }
  static std::string Text(int key) { return std::to_string(key); }
};

template <>
struct KeyOf<std::string> {
  using Argument = const std::string&;
  static const std::string& From(const std::string& key) { return key; }
  static void Push(lua_State* L, const std::string& key) {
    lua_pushlstring(L, key.data(), key.size());
  }
  static const std::string& Text(const std::string& key) { return key; }
};

template <int N>
struct KeyOf<::veldrin::csg::Point<double, N>> {
  using Point = ::veldrin::csg::Point<double, N>;
  using Argument = const Point&;
  static const Point& From(const Point& key) {
    for (int i = 0; i < N; ++i) {
      // NaN is unequal even to itself and so cannot serve as a key; infinities are refused with
      // it.
      if (!std::isfinite(key[i])) throw std::invalid_argument("map key is not a finite point");
    }
    return key;
  }
  static void Push(lua_State* L, const Point& key) { Object(L, key).push(L); }
  static std::string Text(const Point& key) {
    // The point (1, 2.5) reads "(1.00, 2.50)". Only the text is rounded, the key keeps its full
    // value.
    ClassicStream out;
    out << std::fixed << std::setprecision(2) << "(";
    for (int i = 0; i < N; ++i) out << (i ? ", " : "") << key[i];
    out << ")";
    return out.str();
  }
};

// C is the class scripts see and M the base map that the iterator walks. Each function that takes
// a key passes it through Keys::From, so add, get and remove agree on which entry a script's key
// means.
template <typename C, typename M>
struct Members {
  using Key = typename C::Key;
  using Keys = KeyOf<Key>;
  using Argument = typename Keys::Argument;
  using Iterator = MapIteratorWrapper<M>;

  static void Add(C& map, Argument key, const Object& value) {
    // Checked before the map is touched, so a refused value leaves an existing entry as it was.
    marshall::RequireStorable(map.GetStore(), value, map.GetObjectClassName());
    map.Add(Keys::From(key), OnCallbackThread(value));
  }
  static void Remove(C& map, Argument key) { map.Remove(Keys::From(key)); }
  static Object Get(const C& map, Argument key) { return map.Get(Keys::From(key)); }
  static bool Contains(const C& map, Argument key) { return map.Contains(Keys::From(key)); }
  static int GetSize(const C& map) { return map.GetSize(); }
  static void Invalidate(C& map, Argument key) { map.Invalidate(Keys::From(key)); }

  static Object GetKeys(lua_State* L, const C& map) {
    Object keys = luabind::newtable(L);
    int i = 0;
    for (const auto& [key, value] : map.GetContainer()) {
      Keys::Push(L, key);
      // The object takes its own reference to the key before the pop; the increment comes first
      // because Lua arrays start at 1.
      keys[++i] = Object(luabind::from_stack(L, -1));
      lua_pop(L, 1);
    }
    return keys;
  }
  // Returns a table from key to position rather than a list: keys "a" and "b" give a = 1 and b =
  // 2, or the reverse, by the container's order.
  static Object GetKeysUnordered(lua_State* L, const C& map) {
    Object keys = luabind::newtable(L);
    int i = 0;
    for (const auto& [key, value] : map.GetContainer()) {
      Keys::Push(L, key);
      lua_pushinteger(L, ++i);
      keys.push(L);
      // The stack holds key, position, table; the insert moves the table below the other two, as
      // lua_settable expects. That call pops key and position, and the last pop removes the table.
      lua_insert(L, -3);
      lua_settable(L, -3);
      lua_pop(L, 1);
    }
    return keys;
  }
  static void RemoveNilValues(C& map) {
    // Keys are copied out first, since removing entries inside the loop could invalidate its
    // iterator.
    std::vector<Key> doomed;
    for (const auto& [key, value] : map.GetContainer()) {
      // Validity is tested first because the type of an invalid object cannot be asked. The last
      // test also catches a stored false; 0 and "" stay, being true in Lua.
      if (!value.is_valid() || luabind::type(value) == LUA_TNIL || !value) doomed.push_back(key);
    }
    for (const Key& key : doomed) map.Remove(key);
  }
  static void Clear(C& map) { map.Clear(); }
  static std::string Text(const C&) { return IdentityOf<C>().shortText; }

  // map:each(): the step function, a new iteration object and 1; nothing
  // for nil.
  static int Each(lua_State* L) {
    return ProtectBoundCall(L, [L] {
      if (lua_isnoneornil(L, 1)) return 0;
      const auto map = luabind::object_cast<std::shared_ptr<C>>(Object(luabind::from_stack(L, 1)));
      if (!map) throw std::invalid_argument("each is called on the map it walks");
      Iterator iterator;
      iterator.Start(std::shared_ptr<M>(map));
      // Lua's generic for calls Step with the iteration object and the control value. Step reads
      // only the object, which holds the position, so the initial 1 is a mere placeholder and
      // nested loops over one map do not disturb each other.
      lua_pushcfunction(L, &Step);
      Object(L, iterator).push(L);
      lua_pushinteger(L, 1);
      return 3;
    });
  }
  static int Step(lua_State* L) {
    return ProtectBoundCall(L, [L] {
      // The non-throwing cast gives an empty optional for a foreign value, and the pointer inside
      // may be null too; both are tested before use.
      const auto iterator =
          luabind::object_cast_nothrow<Iterator*>(Object(luabind::from_stack(L, 1)));
      if (!iterator || !*iterator)
        throw std::invalid_argument("each steps over its own iteration object only");
      // A map that is gone, or a walk at its end, ends the loop.
      const auto entry = (**iterator).Step();
      // With no results the loop variable becomes nil, which ends a generic for.
      if (!entry) return 0;
      Keys::Push(L, entry->first);
      entry->second.push(L);
      return 2;
    });
  }
  static int ToJson(lua_State* L) {
    return ProtectBoundCall(L, [L] {
      // Stays "null" for nil, for a missing argument and for an empty pointer.
      std::string text = "null";
      if (!lua_isnoneornil(L, 1)) {
        const auto map =
            luabind::object_cast<std::shared_ptr<C>>(Object(luabind::from_stack(L, 1)));
        if (map) text = Json(*map);
      }
      lua_pushlstring(L, text.data(), text.size());
      return 1;
    });
  }
  static std::string Json(const C& map) {
    ScriptHost* host = ScriptHost::GetScriptHostForObject(map);
    json::Node out;
    for (const auto& [key, value] : map.GetContainer()) {
      json::Node member = host->LuaToJson(value);
      member.SetName(Keys::Text(key));
      out.AppendChild(std::move(member));
    }
    // A string map gets no size member, as one of its own keys could be "size". A number map
    // holding true at 3 yields the members "3" and "size", the latter 1.
    if constexpr (!std::is_same_v<Key, std::string>) {
      json::Node size = json::Encode(map.GetSize());
      size.SetName("size");
      out.AppendChild(std::move(size));
    }
    return out.Write();
  }

  static luabind::scope Bind(const char* name) {
    luabind::class_<C, std::shared_ptr<C>> bound(ClassName(name));
    AddCastFromObject(bound);
    bound.def("add", &Add)
        .def("remove", &Remove)
        .def("get", &Get)
        .def("contains", &Contains)
        .def("get_size", &GetSize)
        .def("invalidate", &Invalidate)
        .def("get_keys", &GetKeys);
    // Point maps go without it: Lua compares userdata table keys by identity, so an equal but
    // separate point would not find its entry.
    if constexpr (std::is_same_v<Key, int> || std::is_same_v<Key, std::string>) {
      bound.def("get_keys_unordered", &GetKeysUnordered);
    }
    bound.def("remove_nil_values", &RemoveNilValues).def("clear", &Clear);
    AddTypeMembers(bound, &Text);
    AddUserdataTypeId<typeinfo::Type<std::shared_ptr<C>>::id>(bound);
    return bound;
  }
  static void SetFunctions(lua_State* L, const char* name) {
    // Found by path, so the class must already be committed under this name.
    Object table = luabind::globals(L)["_veldrin"]["dm"][name];
    lua_pushcfunction(L, &Each);
    table["each"] = Object(luabind::from_stack(L, -1));
    lua_pop(L, 1);
    lua_pushcfunction(L, &ToJson);
    table["__tojson"] = Object(luabind::from_stack(L, -1));
    lua_pop(L, 1);
  }
};

}  // namespace

luabind::scope ObjectMapClasses() {
  // Starts empty so that each row can append itself with luabind's comma operator.
  luabind::scope classes;
#define VELDRIN_LUA_BIND_MAP(Class, Base, type, name) \
  classes, Members<vdm::Class, vdm::Base>::Bind(#Class);
  VELDRIN_LUA_TYPED_MAPS(VELDRIN_LUA_BIND_MAP)
#undef VELDRIN_LUA_BIND_MAP
  return classes;
}

void SetObjectMapFunctions(lua_State* L) {
#define VELDRIN_LUA_SET_MAP_FUNCTIONS(Class, Base, type, name) \
  Members<vdm::Class, vdm::Base>::SetFunctions(L, #Class);
  VELDRIN_LUA_TYPED_MAPS(VELDRIN_LUA_SET_MAP_FUNCTIONS)
#undef VELDRIN_LUA_SET_MAP_FUNCTIONS
}

}  // namespace veldrin::lua::dm
