#pragma once

#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "lib/lua/luabind.h"

namespace veldrin::lua {

// Makes Lua instances of a registered class T, each holding its own copy of
// a value, for a loop that hands scripts many new values. Scripts see what
// luabind's push of a T by value gives (the same class, class table and
// metatable), but the value lives in the userdata itself: one Lua
// allocation an instance, where luabind's adds two on the C++ heap. The
// class, its table and its metatable are found once.
template <typename T>
class ValueInstances {
 public:
  // Pushes T's class table and metatable on L; they must stay where they
  // are while instances are made. Throws when T is not registered in L.
  explicit ValueInstances(lua_State* L) : class_(FindClass(L)) {
    class_->get_table(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, class_->metatable_ref());
    metatable_ = lua_gettop(L);
  }

  // Pushes a new instance holding a copy of `value`.
  void Push(lua_State* L, const T& value) const {
    void* block = lua_newuserdata(L, kValueOffset + sizeof(T));
    auto* instance = new (block) luabind::detail::object_rep(nullptr, class_);
    T* held = new (static_cast<char*>(block) + kValueOffset) T(value);
    instance->set_instance(new (instance->allocate(sizeof(Holder))) Holder(held));
    lua_pushvalue(L, metatable_ - 1);
    lua_setfenv(L, -2);
    lua_pushvalue(L, metatable_);
    lua_setmetatable(L, -2);
  }

 private:
  using ClassId = luabind::detail::class_id;

  // Answers for the value beside it in the userdata. luabind's collector
  // runs this destructor and frees nothing here: the holder sits in the
  // instance's own buffer and the block is Lua's.
  class Holder : public luabind::detail::instance_holder {
   public:
    explicit Holder(T* value) : instance_holder(false), value_(value) {}
    ~Holder() override { value_->~T(); }

    std::pair<void*, int> get(const luabind::detail::cast_graph& casts,
                              ClassId target) const override {
      const ClassId id = luabind::detail::registered_class<T>::id;
      return casts.cast(value_, id, target, id, value_);
    }

    // The value is part of the Lua block, which C++ cannot be handed.
    void release() override {
      throw std::runtime_error("luabind: smart pointer does not allow ownership transfer");
    }

   private:
    T* value_;
  };

  // The value follows the instance, aligned for T.
  static constexpr size_t kValueOffset =
      (sizeof(luabind::detail::object_rep) + alignof(T) - 1) / alignof(T) * alignof(T);
  static_assert(alignof(T) <= alignof(double), "Lua aligns a userdata block for a double");
  // object_rep keeps a holder up to this size in its own buffer, which its
  // destructor does not free.
  static_assert(sizeof(Holder) <= 32, "the holder must fit the instance's buffer");

  static luabind::detail::class_rep* FindClass(lua_State* L) {
    ::lua_rawgetp(L, LUA_REGISTRYINDEX, &luabind::detail::class_map_tag);
    const auto* classes = static_cast<const luabind::detail::class_map*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    luabind::detail::class_rep* found =
        classes ? classes->get(luabind::detail::registered_class<T>::id) : nullptr;
    if (!found) throw std::runtime_error("Trying to use unregistered class");
    return found;
  }

  luabind::detail::class_rep* class_;
  int metatable_ = 0;  // absolute index; the class table sits just below
};

}  // namespace veldrin::lua
