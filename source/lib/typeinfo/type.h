#pragma once

#include "dm/types/value_type_names.h"
#include "lib/lua/value_type_ids.h"

namespace veldrin::typeinfo {

// The fixed value type id of T. Only the types of type_ids.def have one; no
// table maps types to ids at run time.
template <typename T>
struct Type;

#define VELDRIN_VALUE_TYPE(ID, IN_LUA, ...)     \
  template <>                                   \
  struct Type<__VA_ARGS__> {                    \
    static constexpr int id = ID;               \
    static constexpr bool inLua = IN_LUA;       \
    /* Set once, by the type's registration. */ \
    static inline bool registered = false;      \
  };
#include "lib/typeinfo/type_ids.def"

// The script host, beneath this layer, binds StaticString with this id.
static_assert(Type<core::StaticString>::id == lua::kStaticStringTypeId);

// Exposed as "__get_userdata_type_id" by the Lua class of every type whose
// row says so.
template <typename T>
int GetUserdataTypeId() {
  return Type<T>::id;
}

}  // namespace veldrin::typeinfo
