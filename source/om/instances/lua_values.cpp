// The containers of Lua values, instantiated once (their traces are in
// lua_value_traces.cpp, as dm keeps them apart). The Lua values' hooks come
// first: the container bodies below must see them.
#include "lib/marshall/lua_cells.h"
#include "lib/marshall/lua_maps.h"

#include <string>

#include "dm/boxed_impl.h"
#include "dm/boxed_trace_kind.h"
#include "dm/map_impl.h"
#include "dm/map_trace_kind.h"
#include "dm/store.h"
#include "dm/store_notify.h"

namespace veldrin::dm {

#define VELDRIN_LUA_BOXED(T, N) template class Boxed<T, N>;
#define VELDRIN_LUA_MAP(...) VELDRIN_DM_MAP_INSTANCES(__VA_ARGS__)
#include "dm/container_types.def"

#define VELDRIN_LUA_DEFINE_TYPED_MAP(Class, Base, type, name)    \
  const char* Class::GetObjectClassName() const { return name; } \
  ObjectType Class::GetObjectType() const { return type; }
VELDRIN_LUA_TYPED_MAPS(VELDRIN_LUA_DEFINE_TYPED_MAP)
#undef VELDRIN_LUA_DEFINE_TYPED_MAP

void RegisterLuaMapAllocators(Store& store) {
#define VELDRIN_LUA_MAP_ALLOCATOR(Class, Base, type, name) \
  store.RegisterAllocator(type, [] { return std::make_shared<Class>(); });
  VELDRIN_LUA_TYPED_MAPS(VELDRIN_LUA_MAP_ALLOCATOR)
#undef VELDRIN_LUA_MAP_ALLOCATOR
}

}  // namespace veldrin::dm
