#pragma once

// How every engine class meets luabind: names that live as long as the
// process, the type's id and name computed once, its text form written on a
// classic-locale stream, and the members every bound class shares.
#include <locale>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "core/assert.h"
#include "lib/lua/luabind.h"

namespace veldrin::lua {

// luabind keeps a class name as a raw pointer: the text is interned and
// kept for the process. Fails the `name` check on a null name.
const char* ClassName(const char* name);
const char* ClassName(const std::string& name);

// The run-time name of T as scripts see it, from a fixed row per type (the
// form the engine has always printed; g++'s demangled names differ). Give
// it with VELDRIN_LUA_TYPE_NAME(text, type) at global scope, beside the
// binding; the type comes last, so it may hold commas.
template <typename T>
struct TypeName;

#define VELDRIN_LUA_TYPE_NAME(text, ...)       \
  template <>                                  \
  struct veldrin::lua::TypeName<__VA_ARGS__> { \
    static constexpr const char* value = text; \
  };

struct TypeIdentity {
  double id;              // the platform's type hash, as a Lua number
  std::string name;       // TypeName<T>::value
  std::string shortText;  // "[" + the name after its last ':' + "]"
};

TypeIdentity MakeTypeIdentity(const std::type_info& type, const char* name);

// Made on first use, once per type.
template <typename T>
const TypeIdentity& IdentityOf() {
  static const TypeIdentity identity = MakeTypeIdentity(typeid(T), TypeName<T>::value);
  return identity;
}

// A text stream whatever the global locale: scripts use these texts as
// table keys, so no user locale may put a decimal comma or digit grouping
// into them.
class ClassicStream : public std::ostringstream {
 public:
  ClassicStream() { imbue(std::locale::classic()); }
};

template <typename T>
std::string ToText(const T& value) {
  ClassicStream out;
  out << value;
  return out.str();
}

namespace detail {

template <typename T, typename = void>
struct HasTextForm : std::false_type {};
template <typename T>
struct HasTextForm<T,
                   std::void_t<decltype(std::declval<std::ostream&>() << std::declval<const T&>())>>
    : std::true_type {};

template <typename T>
double TypeIdAlone() {
  return IdentityOf<T>().id;
}
// The class table (called with a colon) or a value.
template <typename T>
double TypeIdOf(const luabind::argument&) {
  return IdentityOf<T>().id;
}
template <typename T>
std::string TypeNameAlone() {
  return IdentityOf<T>().name;
}
template <typename T>
std::string TypeNameOf(const luabind::argument&) {
  return IdentityOf<T>().name;
}

template <typename T>
std::string TextOf(const T& value) {
  if constexpr (HasTextForm<T>::value) {
    return ToText(value);
  } else {
    return IdentityOf<T>().shortText;
  }
}

template <int Id>
int UserdataTypeIdAlone() {
  return Id;
}
template <typename T, int Id>
int UserdataTypeIdOf(const T&) {
  return Id;
}

}  // namespace detail

// get_type_id and get_type_name, as functions of the class table and as
// methods, and __tostring: T's own text form where it has one, else its
// short text.
template <typename T, typename... X>
luabind::class_<T, X...>& AddTypeMembers(luabind::class_<T, X...>& bound) {
  using luabind::def;
  bound.def("get_type_id", &detail::TypeIdOf<T>)
      .def("get_type_name", &detail::TypeNameOf<T>)
      .def("__tostring", &detail::TextOf<T>)
      .scope[def("get_type_id", &detail::TypeIdAlone<T>), def("get_type_id", &detail::TypeIdOf<T>),
             def("get_type_name", &detail::TypeNameAlone<T>),
             def("get_type_name", &detail::TypeNameOf<T>)];
  return bound;
}

// The same with a text form of the binding's own.
template <typename T, typename... X, typename Text>
luabind::class_<T, X...>& AddTypeMembers(luabind::class_<T, X...>& bound, Text text) {
  using luabind::def;
  bound.def("get_type_id", &detail::TypeIdOf<T>)
      .def("get_type_name", &detail::TypeNameOf<T>)
      .def("__tostring", text)
      .scope[def("get_type_id", &detail::TypeIdAlone<T>), def("get_type_id", &detail::TypeIdOf<T>),
             def("get_type_name", &detail::TypeNameAlone<T>),
             def("get_type_name", &detail::TypeNameOf<T>)];
  return bound;
}

// "__get_userdata_type_id", answered with or without self: the marshaller
// calls it with a dot and no argument.
template <int Id, typename T, typename... X>
luabind::class_<T, X...>& AddUserdataTypeId(luabind::class_<T, X...>& bound) {
  bound.def("__get_userdata_type_id", &detail::UserdataTypeIdAlone<Id>)
      .def("__get_userdata_type_id", &detail::UserdataTypeIdOf<T, Id>);
  return bound;
}

// A service class (no numeric type id, no JSON form): the class under
// `name` with its text form and get_type_id and get_type_name, as members
// and on the class table. X are luabind's holder or base arguments.
template <typename T, typename... X>
luabind::class_<T, X...> RegisterType(const char* name) {
  luabind::class_<T, X...> bound(ClassName(name));
  AddTypeMembers(bound);
  return bound;
}

// The body of a C function that Lua calls: a failure (a std::exception, a
// failed check) leaves the catch block and is raised as a Lua error with its
// text, since the runtime's protected calls catch nothing else. Lua's own
// errors pass through untouched.
template <typename Body>
int ProtectBoundCall(lua_State* L, Body&& body) {
  std::string failure;
  try {
    return body();
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (CrashException* crash) {
    failure = crash->GetText();
    delete crash;
  }
  lua_pushlstring(L, failure.data(), failure.size());
  return lua_error(L);
}

// luabind::call_function and its kin throw luabind::error on a failed call
// and leave the message on the calling thread's stack. Held around such a
// call, the guard puts the stack back as it found it whatever happens;
// Message takes the text first.
class CallGuard {
 public:
  explicit CallGuard(lua_State* L);
  ~CallGuard();
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;

  // The text a failed call left on top, "" when there is none.
  std::string Message() const;

 private:
  lua_State* L_;
  int top_;
};

}  // namespace veldrin::lua
