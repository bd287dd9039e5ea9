/*
 * Interns class names for luabind, derives a type's id and texts from its type_info and printed
 * name, and puts the Lua stack back after a guarded call.
 */
#include "lib/lua/register.h"

#include "core/assert.h"
#include "core/static_string.h"

namespace veldrin::lua {

const char* ClassName(const char* name) {
  ASSERT(name);
  if (name == nullptr) return "";
  // Interned texts are never freed.
  return core::StaticString(name).c_str();
}

const char* ClassName(const std::string& name) { return core::StaticString(name).c_str(); }

TypeIdentity MakeTypeIdentity(const std::type_info& type, const char* name) {
  TypeIdentity identity;
  identity.id = static_cast<double>(type.hash_code());
  identity.name = name;
  // With "class veldrin::res::Animation" the last colon stands just before Animation, giving
  // "[Animation]"; a name without a colon is bracketed whole.
  const std::string::size_type colon = identity.name.rfind(':');
  identity.shortText =
      "[" + (colon == std::string::npos ? identity.name : identity.name.substr(colon + 1)) + "]";
  return identity;
}

CallGuard::CallGuard(lua_State* L) : L_(L), top_(lua_gettop(L)) {}

CallGuard::~CallGuard() {
  if (lua_gettop(L_) > top_) lua_settop(L_, top_);
}

std::string CallGuard::Message() const {
  if (lua_gettop(L_) <= top_) return "";
  size_t length = 0;
  const char* text = lua_tolstring(L_, -1, &length);
  return text ? std::string(text, length) : std::string();
}

}  // namespace veldrin::lua
