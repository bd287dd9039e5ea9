// The Lua C API of the engine: every function forwards to the entry point of
// the same name in the runtime library, which is loaded by name at start-up.
// The definitions take their C linkage and their signatures from the Lua
// headers, so a mismatch does not compile.
#include "lib/lua/dynload_lua.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/assert.h"
#include "core/config.h"
#include "core/log.h"
#include "core/system.h"
#include "lib/lua/call_out.h"
#include "lib/lua/failed_call_value.h"
#include "lib/lua/free_thread.h"
#include "lib/lua/lua_caching_allocator.h"
#include "lib/lua/lua_headers.h"
#include "lib/lua/luabind.h"
#include "lib/lua/luabind_memory_pools.h"

// Not declared by the published headers; optional in a runtime.
extern "C" lua_State* lj_state_newstate(lua_Alloc f, void* ud);

namespace {

// One entry per runtime entry point, named after it, so that an
// assertion's text names the missing entry.
#define VELDRIN_LUA_ENTRY(kind, R, name, params, args) R(*name##_fn) params = nullptr;
#include "lib/lua/lua_api.def"

bool jitEnabled = false;

// The value of a missing entry's function, once the assertion handler
// has returned.
template <typename R>
R Zero() {
  return R();
}

}  // namespace

// The forwarders' checks name this file and the line of the table's
// inclusion, not the table.
namespace {
constexpr const char* kForwardersFile = __FILE__;
}  // namespace
// The calls that may run a script tell the call-outs first; the hooks may
// raise as the script could.
namespace {
namespace watch = veldrin::lua::detail;
void Watch_lua_call(lua_State* L, int nargs, int) { watch::OnCall(L, nargs); }
void Watch_lua_pcall(lua_State* L, int nargs, int, int) { watch::OnCall(L, nargs); }
void Watch_lua_resume(lua_State* L, int nargs) { watch::OnResume(L, nargs); }
void Watch_lua_gc(lua_State* L, int what, int) { watch::OnCollection(L, what); }
void Watch_lua_gettable(lua_State* L, int idx) { watch::OnLookup(L, idx, -1, nullptr, false); }
void Watch_lua_getfield(lua_State* L, int idx, const char* k) {
  watch::OnLookup(L, idx, 0, k, false);
}
void Watch_lua_settable(lua_State* L, int idx) { watch::OnLookup(L, idx, -2, nullptr, true); }
void Watch_lua_setfield(lua_State* L, int idx, const char* k) {
  watch::OnLookup(L, idx, 0, k, true);
}
void Watch_lua_equal(lua_State* L, int idx1, int idx2) { watch::OnCompare(L, idx1, idx2, "__eq"); }
void Watch_lua_lessthan(lua_State* L, int idx1, int idx2) {
  watch::OnCompare(L, idx1, idx2, "__lt");
}
}  // namespace
#define VELDRIN_LUA_FORWARDER_Own(R, name, params, args)
#define VELDRIN_LUA_PLAIN_BODY(R, name, params, args, first) \
  R name params {                                            \
    first;                                                   \
    if (auto entry = name##_fn) return entry args;           \
    ASSERT_AT(name##_fn, kForwardersFile, kForwardersLine);  \
    if (auto entry = name##_fn) return entry args;           \
    return Zero<R>();                                        \
  }
// The calls that may raise: the raised value is noted on its way out, as
// what unwinds through native code may pop it before luabind raises it
// again in the script that called.
#define VELDRIN_LUA_RAISING_BODY(R, name, params, args, first) \
  R name params {                                              \
    try {                                                      \
      first;                                                   \
      if (auto entry = name##_fn) return entry args;           \
    } catch (const lua_exception&) {                           \
      veldrin::lua::NoteRaisedValue(L);                        \
      throw;                                                   \
    }                                                          \
    ASSERT_AT(name##_fn, kForwardersFile, kForwardersLine);    \
    return Zero<R>();                                          \
  }
#define VELDRIN_LUA_WATCH(name, args) \
  if (watch::callOutsWatched) Watch_##name args
#define VELDRIN_LUA_FORWARDER_Plain(R, name, params, args) \
  VELDRIN_LUA_PLAIN_BODY(R, name, params, args, (void)0)
#define VELDRIN_LUA_FORWARDER_Raising(R, name, params, args) \
  VELDRIN_LUA_RAISING_BODY(R, name, params, args, (void)0)
#define VELDRIN_LUA_FORWARDER_PlainWatched(R, name, params, args) \
  VELDRIN_LUA_PLAIN_BODY(R, name, params, args, VELDRIN_LUA_WATCH(name, args))
#define VELDRIN_LUA_FORWARDER_RaisingWatched(R, name, params, args) \
  VELDRIN_LUA_RAISING_BODY(R, name, params, args, VELDRIN_LUA_WATCH(name, args))
#define VELDRIN_LUA_ENTRY(kind, R, name, params, args) \
  VELDRIN_LUA_FORWARDER_##kind(R, name, params, args)
namespace {
constexpr int kForwardersLine = __LINE__ + 2;
}  // namespace
#include "lib/lua/lua_api.def"
#undef VELDRIN_LUA_FORWARDER_Plain
#undef VELDRIN_LUA_FORWARDER_Raising
#undef VELDRIN_LUA_FORWARDER_PlainWatched
#undef VELDRIN_LUA_FORWARDER_RaisingWatched
#undef VELDRIN_LUA_FORWARDER_Own
#undef VELDRIN_LUA_WATCH
#undef VELDRIN_LUA_PLAIN_BODY
#undef VELDRIN_LUA_RAISING_BODY

// A thread in the middle of a script's resume is not free: the call runs on a
// spare one, whose own call comes back here. A native function run by
// lua_cpcall may use the thread it was called for, and stays on it.
int lua_pcall(lua_State* L, int nargs, int nresults, int errfunc) {
  if (veldrin::lua::detail::IsResuming(L)) {
    return veldrin::lua::detail::ProtectedCallOnSpareThread(L, nargs, nresults, errfunc);
  }
  if (watch::callOutsWatched) Watch_lua_pcall(L, nargs, nresults, errfunc);
  if (auto entry = lua_pcall_fn) return entry(L, nargs, nresults, errfunc);
  ASSERT(lua_pcall_fn);
  if (auto entry = lua_pcall_fn) return entry(L, nargs, nresults, errfunc);
  return LUA_ERRRUN;
}

lua_State* lua_newstate(lua_Alloc f, void* ud) {
  if (auto fn = lj_state_newstate_fn) return fn(f, ud);
  if (auto fn = lua_newstate_fn) return fn(f, ud);
  ASSERT(lua_newstate_fn);
  if (auto fn = lua_newstate_fn) return fn(f, ud);
  return nullptr;
}

const char* lua_pushfstring(lua_State* L, const char* fmt, ...) {
  auto fn = lua_pushvfstring_fn;
  if (!fn) {
    ASSERT(lua_pushvfstring_fn);
    fn = lua_pushvfstring_fn;
    if (!fn) return nullptr;
  }
  va_list argp;
  va_start(argp, fmt);
  const char* pushed = fn(L, fmt, argp);
  va_end(argp);
  return pushed;
}

// Formatted by printf's rules; a longer message is cut to the buffer.
int luaL_error(lua_State* L, const char* fmt, ...) {
  auto fn = luaL_error_fn_fn;
  if (!fn) return 0;
  char message[4096];
  va_list argp;
  va_start(argp, fmt);
  std::vsnprintf(message, sizeof message, fmt, argp);
  va_end(argp);
  return fn(L, message);
}

void lua_setGChook(lua_State* L, lua_GCHook hook) {
  if (auto fn = lua_setGChook_fn) fn(L, hook);
}

void lua_setalloc2f(lua_State* L, lua_Alloc2 f, void* ud) {
  if (auto fn = lua_setalloc2f_fn) return fn(L, f, ud);
  ASSERT(lua_setalloc2f_fn);
  if (auto fn = lua_setalloc2f_fn) return fn(L, f, ud);
  LOG(lua.code, 1) << "could not find lua_setalloc2f entry point in lua dll.  is the jit on?";
}

namespace veldrin::lua {

bool IsJitEnabled() { return jitEnabled; }

void LoadLuaDll() {
  const core::Config& config = core::Config::GetInstance();
  detail::LoadLuaRuntime(
      [&config](const char* key, bool fallback) { return config.Get<bool>(key, fallback); });
}

namespace detail {

namespace {

// The folder of the object this code is linked into (the engine library,
// or a test program): what $ORIGIN names for it. dlopen's own $ORIGIN would
// name the caller of dlopen, which is a sanitizer's interceptor in
// sanitized builds.
std::string GetOwnFolder() {
  Dl_info info{};
  link_map* object = nullptr;
  std::string file;
  if (dladdr1(reinterpret_cast<void*>(&LoadLuaRuntime), &info, reinterpret_cast<void**>(&object),
              RTLD_DL_LINKMAP) != 0 &&
      object != nullptr && object->l_name != nullptr && object->l_name[0] != '\0') {
    file = object->l_name;
  } else {
    std::error_code error;
    file = std::filesystem::read_symlink("/proc/self/exe", error).string();
  }
  return std::filesystem::path(file).parent_path().string();
}

}  // namespace

void BindLuaEntries(void* library) {
#define VELDRIN_LUA_ENTRY(kind, R, name, params, args) \
  name##_fn = library ? reinterpret_cast<R(*) params>(dlsym(library, #name)) : nullptr;
#include "lib/lua/lua_api.def"
}

void LoadLuaRuntime(const ReadBoolSetting& readBool) {
  const bool processIs64Bit = core::System::IsProcess64Bit();
  const bool enableLuaJit = readBool("enable_lua_jit", false);
  const bool luabindMemoryPools = readBool("enable_luabind_memory_pools", false);
  if (enableLuaJit && processIs64Bit && !readBool("force_lua_jit", false)) {
    LOG(lua.code, 0) << "lua jit disabled in 64-bit builds.  set force_lua_jit to override";
  }
  LuaCachingAllocator::GetInstance().Initialize(false);
  jitEnabled = false;
  // Once loaded, the library stays for the rest of the process.
  const std::string path = GetOwnFolder() + "/" + kLuaRuntimeName;
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  LOG(lua.data, 0) << "lua jit is " << (jitEnabled ? "enabled" : "disabled");
  BindLuaEntries(library);
  LuabindMemoryPools::Install(luabindMemoryPools);
  RegisterLuabindExceptionHandlers();
}

}  // namespace detail
}  // namespace veldrin::lua
