#include "lib/rpc/lua/lua_object_router.h"

#include <exception>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "dm/store.h"
#include "lib/lua/lua_reads.h"
#include "lib/lua/luabind.h"
#include "lib/lua/script_host/script_host.h"
#include "om/components/data_store.h"

namespace veldrin::rpc {
namespace {

// The router's detail lines name it beside the category that decides them.
#define LOG_RPC_LUA(lvl)                                                   \
  ::veldrin::log::detail::Skips(::veldrin::log::categories.rpc.level, lvl) \
      ? (void)0                                                            \
      : ::veldrin::log::detail::Voidify() &                                \
            ::veldrin::log::Line("rpc rpc lua", static_cast<uint32_t>(lvl)).Stream()

// Dotted names longer than this name no global.
constexpr size_t kMaxObjectNameLength = 8192;

// value[name] pushed and taken off L; throws what a raising "__index" does.
luabind::object Field(lua_State* L, int value, const std::string& name) {
  lua::ReadField(L, value, name.c_str());
  luabind::object field(luabind::from_stack(L, -1));
  // The luabind value holds its own registry reference, so the field outlives its stack slot.
  lua_pop(L, 1);
  return field;
}

luabind::object FieldOf(lua_State* L, const luabind::object& table, const std::string& name) {
  lua::CheckStack(L, 3);
  table.push(L);
  const int index = lua_gettop(L);
  try {
    luabind::object field = Field(L, index, name);
    lua_settop(L, index - 1);
    return field;
  } catch (...) {
    // Cuts the stack to below the table, whatever the failed read left above it.
    lua_settop(L, index - 1);
    throw;
  }
}

// "a..b." gives a and b.
std::vector<std::string> SplitDotted(const std::string& name) {
  std::vector<std::string> parts;
  size_t start = 0;
  // After a trailing dot, start equals the size: find gives npos, end equals start and nothing is
  // added. In "a..b." that is the turn at 5, after a at 0 and b at 3.
  while (start <= name.size()) {
    size_t end = name.find('.', start);
    if (end == std::string::npos) end = name.size();
    if (end > start) parts.push_back(name.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// An empty value belongs to no Lua state, so validity is asked before the type.
bool IsTable(const luabind::object& value) {
  return value.is_valid() && luabind::type(value) == LUA_TTABLE;
}

}  // namespace

ReactorDeferredPtr LuaObjectRouter::Call(const Function& fn) {
  LOG_RPC_LUA(9) << "trying to dispatch call '" << fn << "'...";
  if (fn.object.empty()) {
    LOG_RPC_LUA(9) << "fn.object is empty. ignoring";
    return nullptr;
  }
  ReactorDeferredPtr deferred;
  try {
    // substr stops at the end of a shorter name, so "a.b" is compared whole and goes to the
    // globals.
    const bool address = std::string_view(fn.object).substr(0, 9) == "object://";
    const luabind::object object =
        address ? FetchFromStore(fn.object) : FetchFromInterpreter(fn.object);
    if (!IsTable(object)) return nullptr;
    // Made before the method is looked up, so that from here on an error rejects the call instead
    // of giving null.
    deferred = std::make_shared<ReactorDeferred>(ToString(fn));
    const luabind::object method = FieldOf(scriptHost_->GetCallbackThread(), object, fn.route);
    // A table with "__call" does not count as a method.
    if (luabind::type(method) == LUA_TFUNCTION) {
      LOG_RPC_LUA(9) << "calling lua method " << fn;
      CallLuaMethod(deferred, object, method, fn);
      return deferred;
    }
    LOG_RPC_LUA(9) << "object does not implement method.  aborting";
    throw std::invalid_argument("object does not implement function \"" + fn.route + "\".");
  } catch (const std::exception& error) {
    LOG(rpc, 3) << "error dispatching " << fn << " in lua object router: " << error.what();
    if (deferred) deferred->RejectWithMsg(error.what());
    return deferred;
  }
}

luabind::object LuaObjectRouter::FetchFromStore(const std::string& address) const {
  const std::shared_ptr<dm::Object> object = store_->FetchObjectByAddress(address);
  if (!object) {
    LOG_RPC_LUA(9) << "failed to fetch object in " << store_->GetName() << " store.  aborting.";
    return luabind::object();
  }
  // The static_cast below relies on this check.
  if (object->GetObjectType() != om::DataStore::kObjectType) {
    LOG_RPC_LUA(9) << "object is not datastore.  aborting";
    return luabind::object();
  }
  luabind::object controller = controllerOf_(static_cast<const om::DataStore&>(*object));
  if (!controller.is_valid()) LOG_RPC_LUA(9) << "object controller is not valid.  aborting.";
  return controller;
}

luabind::object LuaObjectRouter::FetchFromInterpreter(const std::string& name) const {
  if (name.size() > kMaxObjectNameLength) return luabind::object();
  lua_State* L = store_->GetInterpreter();
  try {
    const std::vector<std::string> parts = SplitDotted(name);
    if (parts.empty()) return luabind::object();
    lua::CheckStack(L, 3);
    // A missing first name gives nil here, which the loop refuses for "a.b" and Call's IsTable for
    // a plain "a".
    luabind::object current = Field(L, LUA_GLOBALSINDEX, parts[0]);
    for (size_t i = 1; i < parts.size(); ++i) {
      if (luabind::type(current) != LUA_TTABLE) {
        LOG_RPC_LUA(9)
            << "failed to fetch object in lua interpreter (reason: prefix is not a table)";
        return luabind::object();
      }
      current = FieldOf(L, current, parts[i]);
      // Nil for the last part ends here too; a number at "a.b" is returned and left for Call to
      // refuse.
      if (luabind::type(current) == LUA_TNIL) {
        LOG_RPC_LUA(9) << "failed to fetch object in lua interpreter (reason: lookup for '"
                       << parts[i] << "' returned nil)";
        return luabind::object();
      }
    }
    return current;
  } catch (const std::exception& error) {
    // An error while walking the name counts as no object, so Call gives null.
    LOG_RPC_LUA(9) << "failed to fetch object in lua interpreter (reason:" << error.what() << ")";
    return luabind::object();
  }
}

}  // namespace veldrin::rpc
