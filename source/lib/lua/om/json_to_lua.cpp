/*
 * Turns object addresses found in JSON strings into Lua values. InstallJsonToLua registers a
 * converter with the script host; for each node it confirms that the store still exists, then
 * JsonToLua fetches the object and Convert chooses its Lua form by type number. Failures end as an
 * empty value, with exceptions logged and reported to the host.
 */
#include "lib/lua/om/json_to_lua.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "core/log.h"
#include "dm/object.h"
#include "dm/store.h"
#include "lib/lua/om/data_store_ref_wrapper.h"
#include "lib/lua/script_host/script_host.h"
#include "om/components/data_store.h"

namespace veldrin::lua::dm {

namespace {

using ::veldrin::dm::Object;
using ::veldrin::dm::Store;

// This number lies inside the inclusive range 1001 to 1022 below, which is why Convert has to test
// it first.
constexpr int kDataStoreType = 1004;
constexpr int kFirstObjectModelType = 1001;
constexpr int kLastObjectModelType = 1022;

std::string TypeNameOf(const Object& object) {
  const char* mangled = typeid(object).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  // The name is copied before the buffer is freed. If demangling fails the mangled name is used,
  // and free accepts the null pointer.
  std::string name = status == 0 && demangled ? demangled : mangled;
  std::free(demangled);
  return name;
}

luabind::object Convert(Store& store, lua_State* L, const std::string& address) {
  const std::shared_ptr<Object> object = store.FetchObjectByAddress(address);
  // An address that leads to no object is not treated as an error: nothing is logged.
  if (!object) return luabind::object();
  const int type = object->GetObjectType();
  // Has to precede the range test: 1004 would pass that test and go to the host's convertor
  // instead of this wrapper.
  if (type == kDataStoreType) {
    return luabind::object(
        L, om::DataStoreRefWrapper{std::static_pointer_cast<::veldrin::om::DataStore>(object)});
  }
  // Both ends are included, so 1001 and 1022 go on to the host, while 1000 and 1023 are logged and
  // give an empty value.
  if (type < kFirstObjectModelType || type > kLastObjectModelType) {
    LOG(lua.code, 1) << "unrecognized object type '" << object->GetObjectClassName()
                     << "' in json_to_lua!";
    return luabind::object();
  }
  ScriptHost* host = ScriptHost::GetScriptHost(L);
  // luabind's own refusal would not name the type.
  if (!host->HasObjectToLuaConvertor(type)) {
    // Caught in JsonToLua, which logs the message and reports it.
    throw std::runtime_error("Trying to use unregistered class: " + TypeNameOf(*object));
  }
  return host->CastObjectToLua(type, object);
}

}  // namespace

luabind::object JsonToLua(Store& store, lua_State* L, const json::Node& node) {
  if (node.GetType() != json::JSON_STRING) return luabind::object();
  try {
    return Convert(store, L, node.As<std::string>());
  } catch (const std::exception& error) {
    LOG(lua.code, 1) << "critical error in json_to_lua: " << error.what();
    ScriptHost::GetScriptHost(L)->ReportCStackException(L, error);
  }
  return luabind::object();
}

void InstallJsonToLua(lua_State* L, Store& store) {
  ScriptHost* host = ScriptHost::GetScriptHost(L);
  Store* const bound = &store;
  // The id is captured beside the pointer so that the store can be looked up without touching
  // memory that may be gone.
  const int storeId = store.GetStoreId();
  host->AddJsonToLuaConverter([bound, storeId](lua_State* thread, const json::Node& node) {
    // The pointer is only compared here, and is dereferenced after the lookup by id returns that
    // very store.
    if (Store::FindStore(storeId) != bound) return luabind::object();
    return JsonToLua(*bound, thread, node);
  });
}

}  // namespace veldrin::lua::dm
