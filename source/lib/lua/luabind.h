#pragma once

// luabind as every binding unit of the engine includes it: with the
// converters for std::shared_ptr and std::weak_ptr, so that all units
// convert smart pointers alike.
#include <memory>
#include <type_traits>

#include <luabind/detail/has_get_pointer.hpp>

// A weak reference can be a luabind holder: the pointer it yields lives as
// long as the object's owner keeps it. Declared before luabind's templates,
// which look the name up where they are defined.
namespace luabind {
template <typename T>
T* get_pointer(const std::weak_ptr<T>& pointer) {
  return pointer.lock().get();
}
namespace detail::has_get_pointer_ {
template <typename T>
struct impl<std::weak_ptr<T>> {
  static constexpr bool value = true;
  using type = boost::mpl::bool_<value>;
};
}  // namespace detail::has_get_pointer_
}  // namespace luabind

#include <luabind/dependency_policy.hpp>
#include <luabind/luabind.hpp>
#include <luabind/out_value_policy.hpp>
#include <luabind/std_shared_ptr_converter.hpp>

#include "lib/lua/lua_headers.h"

namespace veldrin::lua::detail {

// The base class whose references may hold a T for Lua, so that a value
// made for the base (a component delivered as om::Component) still reaches
// members taking T. Specialised where the base is known; void for none.
template <typename T, typename = void>
struct HolderBase {
  using type = void;
};

// A std::weak_ptr crosses to Lua as a value holding the weak reference (nil
// when it has already expired), so Lua never keeps the object alive. It
// comes back as the reference such a value holds, expired or not; from any
// other value, as a weak reference to what Lua passes, which stays valid
// while something owns the object (for a class bound with a std::shared_ptr
// holder, that holder's shared_ptr).
template <typename T>
struct WeakPtrConverter {
  using is_native = boost::mpl::false_;

  int consumed_args() const { return 1; }

  template <typename U>
  int match(lua_State* L, U, int index) {
    held_ = nullptr;
    fromBase_ = std::weak_ptr<T>();
    if (luabind::detail::object_rep* instance = luabind::detail::get_instance(L, index)) {
      if (void* found = Held<std::weak_ptr<T>>(*instance)) {
        held_ = static_cast<std::weak_ptr<T>*>(found);
        return 0;
      }
      using Base = typename HolderBase<T>::type;
      if constexpr (!std::is_void_v<Base>) {
        std::shared_ptr<Base> base;
        if (void* weak = Held<std::weak_ptr<Base>>(*instance)) {
          base = static_cast<std::weak_ptr<Base>*>(weak)->lock();
        } else if (void* shared = Held<std::shared_ptr<Base>>(*instance)) {
          base = *static_cast<std::shared_ptr<Base>*>(shared);
        }
        if (std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(base)) {
          fromBase_ = typed;
          return 1;
        }
      }
    }
    return shared_.match(L, LUABIND_DECORATE_TYPE(std::shared_ptr<T>), index);
  }

  template <typename U>
  std::weak_ptr<T> apply(lua_State* L, U, int index) {
    if (held_) return *held_;
    if (!fromBase_.expired()) return fromBase_;
    return shared_.apply(L, LUABIND_DECORATE_TYPE(std::shared_ptr<T>), index);
  }

  void apply(lua_State* L, const std::weak_ptr<T>& pointer) {
    if (pointer.expired()) {
      lua_pushnil(L);
      return;
    }
    luabind::detail::make_instance(L, pointer);
  }

  template <typename U>
  void converter_postcall(lua_State*, const U&, int) {}

 private:
  // The holder of exactly type P inside the instance, or null.
  template <typename P>
  static void* Held(const luabind::detail::object_rep& instance) {
    return instance.get_instance(luabind::detail::registered_class<P>::id).first;
  }

  std::weak_ptr<T>* held_ = nullptr;
  std::weak_ptr<T> fromBase_;
  luabind::default_converter<std::shared_ptr<T>> shared_;
};

}  // namespace veldrin::lua::detail

namespace luabind {

template <typename T>
struct default_converter<std::weak_ptr<T>> : veldrin::lua::detail::WeakPtrConverter<T> {};

template <typename T>
struct default_converter<const std::weak_ptr<T>&> : veldrin::lua::detail::WeakPtrConverter<T> {};

}  // namespace luabind

namespace veldrin::lua {

// Makes a Lua error raised inside a bound function reach the caller with
// its own value, and a failed check with its "Assertion Failed: " text;
// luabind would otherwise report "Unknown C++ exception". Once per
// process; later calls do nothing.
void RegisterLuabindExceptionHandlers();

}  // namespace veldrin::lua
