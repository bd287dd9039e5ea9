#pragma once

// luabind as every binding unit of the engine includes it: with the
// converters for std::shared_ptr and std::weak_ptr, so that all units
// convert smart pointers alike.
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <luabind/detail/has_get_pointer.hpp>
#include <luabind/detail/instance_holder.hpp>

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
template <typename T>
struct impl<std::shared_ptr<T>> {
  static constexpr bool value = true;
  using type = boost::mpl::bool_<value>;
};
template <typename T>
struct impl<const std::shared_ptr<T>> : impl<std::shared_ptr<T>> {};
}  // namespace detail::has_get_pointer_
}  // namespace luabind

namespace veldrin::lua::detail {

// What the holder of a weak reference tells the converters beside the
// object: its owner, so that a shared pointer made from it shares the
// real ownership, the class it was made for and the class of the object
// it was made from (its Lua class, which can differ from a reference to
// a base such as dm::Object).
class WeakHolder {
 public:
  // Empty once the object is gone.
  virtual std::shared_ptr<const void> LockOwner() const = 0;
  virtual luabind::detail::class_id HeldClass() const = 0;
  virtual luabind::detail::class_id DynamicClass() const = 0;

 protected:
  ~WeakHolder() = default;
};

// The class id a weak holder answers with its WeakHolder; no class is
// registered under it.
struct WeakHolderQuery {};

}  // namespace veldrin::lua::detail

namespace luabind::detail {

// luabind's own holder would hand an expired reference's null object to a
// member taking the class by reference, as a perfect match. This one
// matches nothing once the object is gone, except its own weak reference.
template <class T, class Pointee>
class pointer_holder<std::weak_ptr<T>, Pointee> : public instance_holder,
                                                  public veldrin::lua::detail::WeakHolder {
 public:
  pointer_holder(std::weak_ptr<T> pointer, class_id dynamicId, void* dynamicPointer)
      : instance_holder(std::is_const_v<T>),
        pointer_(std::move(pointer)),
        dynamicId_(dynamicId),
        dynamicPointer_(dynamicPointer) {}

  std::pair<void*, int> get(cast_graph const& casts, class_id target) const override {
    if (target == registered_class<std::weak_ptr<T>>::id) return {&pointer_, 0};
    if (target == registered_class<veldrin::lua::detail::WeakHolderQuery>::id) {
      return {const_cast<WeakHolder*>(static_cast<const WeakHolder*>(this)), 0};
    }
    const std::shared_ptr<T> object = pointer_.lock();
    if (!object) return {nullptr, -1};
    return casts.cast(const_cast<void*>(static_cast<const void*>(object.get())),
                      registered_class<T>::id, target, dynamicId_, dynamicPointer_);
  }

  void release() override {
    throw std::runtime_error("luabind: smart pointer does not allow ownership transfer");
  }

  std::shared_ptr<const void> LockOwner() const override { return pointer_.lock(); }
  class_id HeldClass() const override { return registered_class<T>::id; }
  class_id DynamicClass() const override { return dynamicId_; }

 private:
  mutable std::weak_ptr<T> pointer_;
  class_id dynamicId_;
  void* dynamicPointer_;
};

}  // namespace luabind::detail

#include <luabind/dependency_policy.hpp>
#include <luabind/luabind.hpp>
#include <luabind/out_value_policy.hpp>
#include <luabind/shared_ptr_converter.hpp>

#include "lib/lua/lua_headers.h"

namespace veldrin::lua::detail {

// The weak holder of the Lua value at `index`, or null.
inline const WeakHolder* WeakHolderAt(lua_State* L, int index) {
  luabind::detail::object_rep* instance = luabind::detail::get_instance(L, index);
  if (!instance) return nullptr;
  return static_cast<const WeakHolder*>(
      instance->get_instance(luabind::detail::registered_class<WeakHolderQuery>::id).first);
}

// luabind's shared pointer converter, but a value holding a weak reference
// gives a pointer that shares its object's real owner (luabind's would own
// only the Lua value, which does not keep the object), and an expired one
// gives an empty pointer to a parameter of exactly its class or of the
// class of the object it was made from, so that the member reports the
// missing object itself, and matches nothing else.
template <typename T>
struct SharedPtrConverter : luabind::detail::shared_ptr_converter<std::shared_ptr<T>> {
  using Base = luabind::detail::shared_ptr_converter<std::shared_ptr<T>>;
  using Raw = luabind::default_converter<T*>;

  template <typename U>
  int match(lua_State* L, U decorated, int index) {
    weak_ = false;
    owner_.reset();
    if (const WeakHolder* holder = WeakHolderAt(L, index)) {
      weak_ = true;
      owner_ = holder->LockOwner();
      if (!owner_) {
        const luabind::detail::class_id wanted = luabind::detail::registered_class<T>::id;
        return holder->HeldClass() == wanted || holder->DynamicClass() == wanted ? 0 : -1;
      }
      return Raw::match(L, LUABIND_DECORATE_TYPE(T*), index);
    }
    return Base::match(L, decorated, index);
  }

  template <typename U>
  std::shared_ptr<T> apply(lua_State* L, U decorated, int index) {
    if (!weak_) return Base::apply(L, decorated, index);
    if (!owner_) return nullptr;
    return std::shared_ptr<T>(owner_, Raw::apply(L, LUABIND_DECORATE_TYPE(T*), index));
  }

  void apply(lua_State* L, const std::shared_ptr<T>& pointer) { Base::apply(L, pointer); }

 private:
  bool weak_ = false;
  // Held from the match to the end of the call.
  std::shared_ptr<const void> owner_;
};

// The base class whose references may hold a T for Lua, so that a value
// made for the base (a component delivered as om::Component) still reaches
// members taking T. Specialised where the base is known; void for none.
template <typename T, typename = void>
struct HolderBase {
  using type = void;
};

// A std::weak_ptr crosses to Lua as a value holding the weak reference (nil
// when it has already expired), so Lua never keeps the object alive. It
// comes back as the reference such a value holds, expired or not (through
// the base holder too, as an empty reference); from any other value, as a
// weak reference to what Lua passes, which stays valid while something
// owns the object (for a class bound with a std::shared_ptr holder, that
// holder's shared_ptr).
template <typename T>
struct WeakPtrConverter {
  using is_native = boost::mpl::false_;

  int consumed_args() const { return 1; }

  template <typename U>
  int match(lua_State* L, U, int index) {
    held_ = nullptr;
    fromBase_ = std::weak_ptr<T>();
    viaBase_ = false;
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
          if (!base) {
            viaBase_ = true;
            return 0;
          }
        } else if (void* shared = Held<std::shared_ptr<Base>>(*instance)) {
          base = *static_cast<std::shared_ptr<Base>*>(shared);
        }
        if (std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(base)) {
          fromBase_ = typed;
          viaBase_ = true;
          return 1;
        }
      }
    }
    return shared_.match(L, LUABIND_DECORATE_TYPE(std::shared_ptr<T>), index);
  }

  template <typename U>
  std::weak_ptr<T> apply(lua_State* L, U, int index) {
    if (held_) return *held_;
    if (viaBase_) return fromBase_;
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
  bool viaBase_ = false;
  SharedPtrConverter<T> shared_;
};

}  // namespace veldrin::lua::detail

namespace luabind {

template <typename T>
struct default_converter<std::shared_ptr<T>> : veldrin::lua::detail::SharedPtrConverter<T> {};

template <typename T>
struct default_converter<const std::shared_ptr<T>&> : veldrin::lua::detail::SharedPtrConverter<T> {
};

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
