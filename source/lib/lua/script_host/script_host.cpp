#include "lib/lua/script_host/script_host.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include "core/assert.h"
#include "core/config.h"
#include "core/log.h"
#include "lib/lua/dynload_lua.h"
#include "lib/lua/lua_caching_allocator.h"
#include "lib/lua/luabind.h"
#include "lib/lua/script_host/read_setting.h"

namespace veldrin::lua {

ScriptHost::ScriptHost(std::string name) : name_(std::move(name)) {
  ReadConfiguration();
  CreateState();
  RegisterInterface();
  if (!enable_luajit_) DisableJit();

  lua_getglobal(L_, "package");
  lua_pushstring(L_, "");
  lua_setfield(L_, -2, "path");
  lua_pushstring(L_, "");
  lua_setfield(L_, -2, "cpath");
  lua_pop(L_, 1);

  CreateThreadRegistry();
  // Left on the main stack, which keeps it from being collected.
  callback_thread_ = lua_newthread(L_);
  RegisterThread(L_);
  RegisterThread(callback_thread_);
}

ScriptHost::~ScriptHost() {
  LOG(lua.code, 1) << "Shutting down script host.";
  try {
    FullGC();
  } catch (...) {
    LOG(lua.code, 0) << "full collection failed while shutting down the script host";
  }
  // Only weak references stay, so that what outlives the state shows.
  std::vector<std::weak_ptr<HeldPromise>> promises(lua_promises_.begin(), lua_promises_.end());
  lua_promises_.clear();
  // Its values belong to the state.
  required_scripts_.clear();
  lua_close(L_);
  LOG(lua.code, 1) << "Script host destroyed.";
  for (const std::weak_ptr<HeldPromise>& promise : promises) {
    if (promise.expired()) continue;
    // The promise's own log prefix needs the remote calls' type; its
    // address identifies it until then.
    LOG(lua.code, 5) << "lua promise is still alive! (count:" << promise.use_count()
                     << " dbg:" << static_cast<const void*>(promise.lock().get()) << ")";
    try {
      ASSERT(false);
    } catch (CrashException* crash) {
      delete crash;
    }
  }
}

void ScriptHost::ReadConfiguration() {
  allow_duplicate_error_logging_ = ReadSetting<bool>("allow_duplicate_error_logging", false);
  throw_on_lua_exceptions_ = ReadSetting<bool>("lua.throw_on_lua_exceptions", false);
  filter_exceptions_ = ReadSetting<bool>("lua.filter_exceptions", true);
  enable_profile_memory_ = ReadSetting<bool>("lua.enable_memory_profiler", false);
  max_profile_length_ = ReadSetting<int32_t>("lua.max_profile_length", 999999999);
  if (ReadSetting<bool>("lua.enable_cpu_profiler", false)) {
    const std::string method =
        ReadSetting<std::string>("lua.cpu_profiler_method", "time_accumulation");
    if (method == "time_accumulation") {
      LOG(lua.code, 0) << "using time accmulation lua profiler";
      cpu_profiler_method_ = CpuProfilerMethod::TimeAccumulation;
    } else {
      LOG(lua.code, 0) << "using sampling lua profiler";
      cpu_profiler_method_ = CpuProfilerMethod::Sampling;
    }
    instruction_sampling_rate_ =
        ReadSetting<int32_t>("lua.profiler_instruction_sampling_rate", 10000);
  }
  gc_step_pause_ = ReadSetting<int32_t>("lua.gc_step_pause", 125);
  gc_step_mul_ = ReadSetting<int32_t>("lua.gc_step_mul", 400);
  enable_luajit_ = ReadSetting<bool>("lua.enable_luajit", true);
}

void ScriptHost::CreateState() {
  // The JIT is never enabled here, so the plain runtime makes the state.
  L_ = lua_newstate(&LuaCachingAllocator::LuaAllocFn, this);
  ASSERT(L_);
  if (enable_profile_memory_) lua_setalloc2f(L_, &ScriptHost::ProfileAllocFn, this);
  lua_gc(L_, LUA_GCSETPAUSE, gc_step_pause_);
  lua_gc(L_, LUA_GCSETSTEPMUL, gc_step_mul_);
}

void ScriptHost::DisableJit() {
  if (luaL_loadstring(L_, "jit.off()") != 0 || lua_pcall(L_, 0, LUA_MULTRET, 0) != 0) {
    const char* message = lua_tostring(L_, -1);
    LOG(lua.code, 0) << "Failed to disable jit. " << (message ? message : "");
    lua_pop(L_, 1);
  } else {
    LOG(lua.code, 0) << "luajit disabled.";
  }
}

void ScriptHost::CreateThreadRegistry() {
  lua_newtable(L_);
  lua_newtable(L_);
  lua_pushstring(L_, "k");
  lua_setfield(L_, -2, "__mode");
  lua_setmetatable(L_, -2);
  threads_ = luaL_ref(L_, LUA_REGISTRYINDEX);
}

void ScriptHost::RegisterThread(lua_State* thread) {
  ASSERT(!shut_down_);
  lua_rawgeti(L_, LUA_REGISTRYINDEX, threads_);
  if (thread == L_) {
    lua_pushthread(L_);
  } else {
    if (!lua_checkstack(thread, 1)) throw std::runtime_error("no stack space to register a thread");
    lua_pushthread(thread);
    lua_xmove(thread, L_, 1);
  }
  lua_pushboolean(L_, 1);
  lua_rawset(L_, -3);
  lua_pop(L_, 1);
  lua_atpanic(thread, &ScriptHost::LuaPanicFn);
  if (cpu_profiler_running_) InstallCpuHook(thread);
}

std::vector<lua_State*> ScriptHost::GetRegisteredThreads() const {
  std::vector<lua_State*> threads;
  if (!lua_checkstack(L_, 3)) throw std::runtime_error("no stack space to list the threads");
  lua_rawgeti(L_, LUA_REGISTRYINDEX, threads_);
  lua_pushnil(L_);
  while (lua_next(L_, -2) != 0) {
    threads.push_back(lua_tothread(L_, -2));
    lua_pop(L_, 1);
  }
  lua_pop(L_, 1);
  return threads;
}

ScriptHost* ScriptHost::GetScriptHost(lua_State* L) {
  luabind::object host = luabind::globals(L)["_host"];
  if (luabind::type(host) == LUA_TNIL) {
    throw std::logic_error("could not find script host in interpreter");
  }
  return luabind::object_cast<ScriptHost*>(host);
}

std::string ScriptHost::GetBuildType() const {
  std::string type = ReadSetting<std::string>("build_type_override", "");
  return type.empty() ? "alpha" : type;
}

luabind::object ScriptHost::GetConfig(const std::string& key) {
  const core::Config& config = core::Config::GetInstance();
  if (!config.Has(key)) return luabind::object();
  return JsonToLua(config.Get<json::Node>(key));
}

namespace {

// A number JSON cannot express would make every later write of the
// user's settings fail.
void CheckFinite(const json::Node& node, const std::string& key) {
  if (node.GetType() == json::JSON_NUMBER && !std::isfinite(node.As<double>()))
    throw json::InvalidJson("cannot store a number that is not finite at " + key);
  if (node.GetType() == json::JSON_NODE || node.GetType() == json::JSON_ARRAY) {
    for (const json::Node& child : node) CheckFinite(child, key);
  }
}

}  // namespace

void ScriptHost::SetConfig(const std::string& key, const luabind::object& value) {
  const json::Node node = LuaToJson(value);
  CheckFinite(node, key);
  core::Config::GetInstance().Set<json::Node>(key, node);
}

void ScriptHost::SetPerformanceCounter(const char* name, double value, const char* category) {
  // A nil name stores nothing; a nil category is an empty one.
  if (name == nullptr) return;
  performance_counters_[std::string("lua:") + name] = {value, category ? category : ""};
}

void ScriptHost::SetThreadName(lua_State* L, const char* name) {
  if (name == nullptr) return;
  GetScriptHost(L)->thread_names_[L] = name;
}

}  // namespace veldrin::lua
