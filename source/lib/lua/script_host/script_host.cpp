/*
 * Builds one Lua state, ties the engine's parts to it and passes most calls on to the part that
 * does the work. Construction runs in a fixed order: settings, state, libraries and bindings, then
 * the parts, and last the registration of the first two threads. Lua's C callbacks receive only a
 * lua_State, so they read the global `_host` to get back to the host and its parts. What is done
 * here directly is mainly that look-up, the resolving and caching of scripts, the checks on stored
 * settings, and a teardown that closes the state while the parts still exist.
 */
#include "lib/lua/script_host/script_host.h"
#include "lib/lua/free_thread.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <luabind/class_info.hpp>
#include <luabind/luabind.hpp>

#include "core/assert.h"
#include "core/config.h"
#include "core/log.h"
#include "lib/lua/dynload_lua.h"
#include "lib/lua/lua_caching_allocator.h"
#include "lib/lua/luabind.h"
#include "lib/lua/script_host/detail/hash_table_bytes.h"
#include "lib/lua/script_host/lua_json.h"
#include "lib/lua/script_host/read_setting.h"
#include "lib/lua/script_host/saved_objects.h"
#include "lib/lua/script_host/script_collector.h"
#include "lib/lua/script_host/script_errors.h"
#include "lib/lua/script_host/script_events.h"
#include "lib/lua/script_host/script_host_interface.h"
#include "lib/lua/script_host/script_loader.h"
#include "lib/lua/script_host/script_memory_profiler.h"
#include "lib/lua/script_host/thread_registry.h"
#include "resources/resource_manager.h"

namespace veldrin::lua {
namespace {

const char kScriptHost[] = "ScriptHost";

// Gives an object that holds a real Lua nil, unlike a default-constructed luabind::object, which
// belongs to no interpreter. The object takes its own reference from the stack slot, so the slot
// can be popped before the return.
luabind::object Nil(lua_State* L) {
  lua_pushnil(L);
  luabind::object nil(luabind::from_stack(L, -1));
  lua_pop(L, 1);
  return nil;
}

// The CPU report names functions through the compiler's file mapper.
CpuProfileNode::SourceMapper LoaderSourceMapper() {
  // On a miss the three outputs stay untouched, so a caller may read them only after a true
  // result.
  return [](const char* file, int line, const char** name, int* first, int* last) {
    res::SourceLineInfo info{};
    if (!ScriptLoader::GetInstance().FindSourceLine(file, line, &info)) return false;
    *name = info.name;
    *first = info.first;
    *last = info.last;
    return true;
  };
}

// A number JSON cannot express would make every later write of the
// user's settings fail.
void CheckFinite(const json::Node& node, const std::string& key) {
  if (node.GetType() == json::JSON_NUMBER && !std::isfinite(node.As<double>()))
    throw json::InvalidJson("cannot store a number that is not finite at " + key);
  // Objects and arrays are searched to any depth, but the message names the setting's own key, not
  // the inner one: an infinite number inside a list stored under "limits" is reported as "at
  // limits".
  if (node.GetType() == json::JSON_NODE || node.GetType() == json::JSON_ARRAY) {
    for (const json::Node& child : node) CheckFinite(child, key);
  }
}

}  // namespace

// The error reporter is made before the body runs because RegisterInterface installs its message
// handler on the new state. It can be made this early since it takes no state.
ScriptHost::ScriptHost(std::string name)
    : name_(std::move(name)), errors_(std::make_unique<ScriptErrors>()) {
  ReadConfiguration();
  CreateState();
  RegisterInterface();

  // Each lua_setfield pops the value it stores, which puts the package table back on top; the
  // single pop at the end therefore leaves the main stack as it was.
  lua_getglobal(L_, "package");
  lua_pushstring(L_, "");
  lua_setfield(L_, -2, "path");
  lua_pushstring(L_, "");
  lua_setfield(L_, -2, "cpath");
  lua_pop(L_, 1);

  threads_ = std::make_unique<ThreadRegistry>(L_);
  // Left on the main stack, which keeps it from being collected.
  callback_thread_ = lua_newthread(L_);
  // Values that native code keeps from a call made in a coroutine are
  // referenced on this thread: the coroutine may end and be collected first.
  luabind::set_keeping_thread(L_, callback_thread_);
  // This part and some of those below are given the callback thread, so they come after
  // lua_newthread. They also keep references to one another; as members they are destroyed in
  // reverse order of declaration, the profiler first and the error reporter last.
  events_ = std::make_unique<ScriptEvents>(L_, callback_thread_, *errors_);
  json_ = std::make_unique<LuaJson>(L_, callback_thread_, *errors_);
  saved_objects_ = std::make_unique<SavedObjects>(L_, *json_);
  cpu_profiler_ = std::make_unique<ScriptCpuProfiler>(
      L_, callback_thread_, *threads_, *events_, *json_,
      ScriptCpuProfiler::Hooks{&ScriptHost::CpuCountHook, &ScriptHost::CpuSampleHook});
  // Once the settings have all been read, the profiler's among them, so the
  // log shows the method before what became of the JIT.
  if (!enable_luajit_) DisableJit();
  // Registering uses both the thread registry and the CPU profiler, so it has to wait until both
  // exist. The main state and the callback thread then go through the same path as any later
  // thread.
  RegisterThread(L_);
  RegisterThread(callback_thread_);
}

ScriptHost::~ScriptHost() {
  LOG(lua.code, 1) << "Shutting down script host.";
  try {
    // Collects while the host is still complete, so a finalizer that raises can be reported as
    // usual. An exception must not leave a destructor, as that would end the process, hence the
    // catch-all around it.
    FullGC();
  } catch (...) {
    LOG(lua.code, 0) << "full collection failed while shutting down the script host";
  }
  // Only weak references stay, so that what outlives the state shows.
  std::vector<std::weak_ptr<HeldPromise>> promises(lua_promises_.begin(), lua_promises_.end());
  // Drops the host's own shares. The weak copies taken just before do not keep a promise alive, so
  // after the state is closed an unexpired one must have an owner elsewhere.
  lua_promises_.clear();
  // Its values belong to the state.
  required_scripts_.clear();
  // Closing the state runs the remaining finalizers, and an error in one of them reaches the error
  // reporter through `_host`. The parts are members and are destroyed only after this body, so
  // they are still there; resetting one above this line would take it from under those callbacks.
  lua_close(L_);
  LOG(lua.code, 1) << "Script host destroyed.";
  for (const std::weak_ptr<HeldPromise>& promise : promises) {
    if (promise.expired()) continue;
    LOG(lua.code, 5) << "lua promise is still alive! (count:" << promise.use_count()
                     << " dbg:" << promise.lock()->GetLogPrefix() << ")";
    // A failing ASSERT can throw a CrashException by pointer, which makes the catcher its owner.
    // Deleting it here lets the loop go on to the next promise and keeps the exception inside the
    // destructor.
    try {
      ASSERT(false);
    } catch (CrashException* crash) {
      delete crash;
    }
  }
}

// The parts read their own settings as they are made.
void ScriptHost::ReadConfiguration() {
  enable_luajit_ = ReadSetting<bool>("lua.enable_luajit", true);
}

void ScriptHost::CreateState() {
  // The JIT is never enabled here, so the plain runtime makes the state.
  L_ = lua_newstate(&LuaCachingAllocator::LuaAllocFn, this);
  // lua_newstate returns null when it cannot get memory, and the parts made next take the pointer
  // as it is.
  ASSERT(L_);
  collector_ = std::make_unique<ScriptCollector>(L_);
  memory_profiler_ = std::make_unique<ScriptMemoryProfiler>(L_, *collector_);
}

// The message handlers go in before the libraries are opened and `_host` is set last. Those
// handlers find the error reporter through `_host`, so scripts must not run before this method has
// ended.
void ScriptHost::RegisterInterface() {
  RegisterLuabindExceptionHandlers();
  luabind::set_pcall_callback(&ScriptHost::PCallCallbackFn);
  errors_->SetMessageHandler(L_, &ScriptHost::PCallCallbackFn);
  // A raising finalizer is reported as any script error, with its traceback.
  lua_setgcerrorf(L_, &ScriptHost::PCallCallbackFn);
  luaL_openlibs(L_);
  NoteCoroutineLibrary(L_);
  luabind::open(L_);
  luabind::bind_class_info(L_);
  BindScriptHostInterface(L_);
  // luabind can only push a pointer to a class it knows, so the bindings must be registered before
  // this. The global holds a bare pointer: Lua does not own the host, and GetScriptHost reads it
  // back.
  luabind::globals(L_)["_host"] = this;
}

// Works by running a one-line chunk. A failure to load and a failure to run both leave one error
// value, which is popped after logging; a success leaves nothing, since the chunk returns no
// values. A runtime without the `jit` table ends in the failure branch, and the host starts all
// the same.
void ScriptHost::DisableJit() {
  if (luaL_loadstring(L_, "jit.off()") != 0 || lua_pcall(L_, 0, LUA_MULTRET, 0) != 0) {
    // Null when the error value is neither a string nor a number, for example a table, and a null
    // must not be streamed into the log.
    const char* message = lua_tostring(L_, -1);
    LOG(lua.code, 0) << "Failed to disable jit. " << (message ? message : "");
    lua_pop(L_, 1);
  } else {
    LOG(lua.code, 0) << "luajit disabled.";
  }
}

// Must not be called after Shutdown. The thread enters the registry before the profiler is told of
// it.
void ScriptHost::RegisterThread(lua_State* thread) {
  ASSERT(!shut_down_);
  threads_->Register(thread);
  lua_atpanic(thread, &ScriptHost::LuaPanicFn);
  cpu_profiler_->OnThreadRegistered(thread);
}

std::vector<lua_State*> ScriptHost::GetRegisteredThreads() const { return threads_->GetThreads(); }

// Works for coroutines as well as the main state: a new Lua thread starts with the global table of
// the thread that created it, so `_host` is found there too. A script that overwrites the global
// cuts the state off from its host.
ScriptHost* ScriptHost::GetScriptHost(lua_State* L) {
  // The interpreter of a store that no host has taken.
  if (!L) throw std::logic_error("could not find script host: no interpreter");
  // Read raw, straight onto the stack: a script may give the globals a
  // metatable whose hook raises, and this runs outside protected calls too.
  // The global table as an object would cost a registry reference a look-up.
  lua_pushstring(L, "_host");
  lua_rawget(L, LUA_GLOBALSINDEX);
  // Converted where it lies: an object of it would be a registry reference
  // too. Taken off whatever the conversion does.
  const struct Pop {
    lua_State* L;
    ~Pop() { lua_pop(L, 1); }
  } pop{L};
  // lua_rawget has put the value in the place of the key, so there is one slot to drop. The throw
  // and the return both run the guard, and the returned pointer is worked out before the slot is
  // popped.
  if (lua_isnil(L, -1)) throw std::logic_error("could not find script host in interpreter");
  return luabind::from_lua<ScriptHost*>(L, -1, luabind::detail::null_type());
}

// Handed as a function pointer to the static entry points of ScriptErrors, which can then find the
// right reporter from L alone.
ScriptErrors& ScriptHost::ErrorsOf(lua_State* L) { return *GetScriptHost(L)->errors_; }

ScriptCpuProfiler& ScriptHost::CpuProfilerOf(lua_State* L) {
  return *GetScriptHost(L)->cpu_profiler_;
}

// Errors.

int ScriptHost::PCallCallbackFn(lua_State* L) { return ScriptErrors::HandleLuaError(L, &ErrorsOf); }

// Has no return statement although it is declared int: it is marked noreturn, so
// ScriptErrors::Panic must never come back.
int ScriptHost::LuaPanicFn(lua_State* L) { ScriptErrors::Panic(L, &ErrorsOf); }

std::string ScriptHost::GetLuaTraceback(lua_State* L) { return ScriptErrors::GetLuaTraceback(L); }

void ScriptHost::ReportCStackException(lua_State* L, const std::exception& error) {
  errors_->ReportCStackException(L, error);
}

std::string ScriptHost::GetTracebackFor(lua_State* L, const std::string& error) const {
  return errors_->TracebackFor(L, error);
}

void ScriptHost::ReportLuaError(const std::string& error, const std::string& traceback) {
  errors_->ReportLuaError(error, traceback);
}

void ScriptHost::ReportScriptError(const std::string& category, const std::string& error,
                                   const std::string& traceback) {
  errors_->ReportScriptError(category, error, traceback);
}

void ScriptHost::SetNotifyErrorCb(const NotifyErrorCb& callback) {
  errors_->SetNotifyErrorCb(callback);
}

int32_t ScriptHost::GetErrorCount() const { return errors_->GetErrorCount(); }

void ScriptHost::ProtectedCall(lua_State* L, int nargs, int nresults) {
  errors_->ProtectedCall(L, nargs, nresults);
}

void ScriptHost::PushMessageHandler(lua_State* L) const { errors_->PushMessageHandler(L); }

void ScriptHost::ProtectedCallWithHandler(lua_State* L, int handler, int nargs, int nresults) {
  ScriptErrors::ProtectedCallWithHandler(L, handler, nargs, nresults);
}

// Takes the same path as ReportLuaError, so a text already reported through one of them counts as
// a repeat in the other.
void ScriptHost::LuaReportError(const std::string& error, const std::string& traceback) {
  errors_->ReportLuaError(error, traceback);
}

// Scripts.

// "a..b." and "a.b" are the same module: empty pieces are dropped.
luabind::object ScriptHost::Require(const std::string& name) {
  std::string path;
  std::string::size_type start = 0;
  // The `<=` lets the last round start at the very end of the name. For "a..b." the pieces begin
  // at 0, 2, 3 and 5; those at 2 and 5 are empty and skipped, start becomes 6 and the loop ends
  // with "a/b", which is required as "a/b.lua".
  while (start <= name.size()) {
    std::string::size_type end = name.find('.', start);
    if (end == std::string::npos) end = name.size();
    if (end > start) {
      if (!path.empty()) path += '/';
      path.append(name, start, end - start);
    }
    start = end + 1;
  }
  return RequireScript(path + ".lua");
}

luabind::object ScriptHost::RequireScript(const std::string& path) {
  std::string resolved;
  try {
    // A path that cannot be resolved is not remembered, so a later require looks for it again.
    // That differs from a script that was found and then failed.
    resolved = res::ResourceManager::GetInstance().GetScriptPath(path);
  } catch (const std::exception&) {
    LOG(lua.code, 8) << "could not find path for lua script \"" << path << "\".";
    return Nil(L_);
  }
  // The cache is keyed by the resolved path, so two spellings that resolve to the same script
  // share one run and one result.
  const auto found = required_scripts_.find(resolved);
  if (found != required_scripts_.end()) return found->second;

  LOG(lua.code, 5) << "requiring script " << resolved;
  // Installed at the first script that is run, and only if no mapper is set, so one given earlier
  // through SetSourceMapper stays in place.
  if (!cpu_profiler_->HasSourceMapper()) cpu_profiler_->SetSourceMapper(LoaderSourceMapper());
  // Nil while it runs: a script that requires itself gets nil, and so does
  // every later require of a script that failed.
  required_scripts_[resolved] = Nil(L_);
  luabind::object result = ScriptLoader::GetInstance().LoadScript(L_, resolved);
  // Looked up again by key, because the script may have required others meanwhile and their
  // insertions can rehash the map and invalidate iterators. If a.lua requires b.lua and that
  // requires a.lua, the inner require gets nil, and the real result of a.lua is stored here only
  // once both have run.
  required_scripts_[resolved] = result;
  return result;
}

// Events and the game's end.

void ScriptHost::TriggerOn(const luabind::object& sender, const std::string& event,
                           const luabind::object& args) {
  events_->TriggerOn(sender, event, args);
}

void ScriptHost::Trigger(const std::string& event, const luabind::object& args) {
  events_->Trigger(event, args);
}

void ScriptHost::Trigger(const luabind::object& event, const luabind::object& args) {
  events_->Trigger(event, args);
}

void ScriptHost::AsyncTriggerOn(const luabind::object& sender, const std::string& event,
                                const luabind::object& args) {
  events_->AsyncTriggerOn(sender, event, args);
}

void ScriptHost::AsyncTrigger(const std::string& event, const luabind::object& args) {
  events_->AsyncTrigger(event, args);
}

void ScriptHost::Shutdown() {
  if (game_created_) {
    LOG(script_host, 5) << "triggering veldrin:shut_down";
    // Raised before shut_down_ is set, because a handler may still start a coroutine and
    // RegisterThread asserts that the flag is off.
    Trigger("veldrin:shut_down", luabind::object());
    LOG(script_host, 5) << "finished triggering veldrin:shut_down";
  }
  shut_down_ = true;
}

// The collector.

void ScriptHost::EnableGC(bool enable) { collector_->EnableGC(enable); }

void ScriptHost::FullGC() { collector_->FullGC(); }

void ScriptHost::StepGC(const platform::CountdownTimer& timer) { collector_->StepGC(timer); }

int32_t ScriptHost::GetSuspendGCCount() const { return collector_->GetSuspendGCCount(); }

// Promises.

void ScriptHost::SaveLuaPromise(std::shared_ptr<HeldPromise> promise) {
  // The set compares pointers, so saving the same promise twice keeps one entry and a single
  // FreeLuaPromise releases it.
  lua_promises_.insert(std::move(promise));
}

void ScriptHost::FreeLuaPromise(std::shared_ptr<HeldPromise> promise) {
  // The by-value parameter is still an owner during the erase, so the promise cannot be destroyed
  // while the set is being changed. A promise that is not held is ignored.
  lua_promises_.erase(promise);
}

// JSON.

luabind::object ScriptHost::JsonToLua(const json::Node& node) { return json_->JsonToLua(node); }

void ScriptHost::AddJsonToLuaConverter(const JsonToLuaConverter& converter) {
  json_->AddJsonToLuaConverter(converter);
}

json::Node ScriptHost::LuaToJson(const luabind::object& value) { return json_->LuaToJson(value); }

bool ScriptHost::CoerceToBool(const luabind::object& value) { return LuaJson::CoerceToBool(value); }

void ScriptHost::AddObjectToLuaConvertor(int32_t type, const ObjectCast& cast) {
  json_->AddObjectToLuaConvertor(type, cast);
}

bool ScriptHost::HasObjectToLuaConvertor(int32_t type) const {
  return json_->HasObjectToLuaConvertor(type);
}

luabind::object ScriptHost::CastObjectToLua(int32_t type,
                                            const std::shared_ptr<dm::Object>& object) {
  return json_->CastObjectToLua(type, object);
}

json::Node LuaToJson(lua_State* L, luabind::object value) {
  return ScriptHost::GetScriptHost(L)->LuaToJson(value);
}

// Saved objects.

luabind::object ScriptHost::ReadObject(const char* folder, const char* name) {
  return saved_objects_->ReadObject(folder, name);
}

bool ScriptHost::WriteObject(const char* folder, const char* name, const luabind::object& value) {
  return saved_objects_->WriteObject(folder, name, value);
}

bool ScriptHost::RemoveObject(const char* folder, const char* name) {
  return saved_objects_->RemoveObject(folder, name);
}

luabind::object ScriptHost::EnumObjects(const char* folder, const char* subfolder) {
  return saved_objects_->EnumObjects(folder, subfolder);
}

// Memory.

void* ScriptHost::ProfileAllocFn(void* ud, void* block, size_t oldSize, size_t newSize,
                                 lua_State* L) {
  return ScriptMemoryProfiler::ProfileAllocFn(ud, block, oldSize, newSize, L);
}

std::string ScriptHost::GetCallSiteKey(lua_State* L) {
  return ScriptMemoryProfiler::GetCallSiteKey(L);
}

void ScriptHost::WriteMemoryProfile(const std::string& path) {
  memory_profiler_->WriteMemoryProfile(path);
}

void ScriptHost::DumpHeap(const std::string& prefix) { memory_profiler_->DumpHeap(prefix); }

// The two memory figures come from the allocator instance, not from this host's fields. The stored
// counters follow in no fixed order, and their names already carry the "lua:" prefix from
// SetPerformanceCounter.
void ScriptHost::ReportPerformanceCounters(const CounterCb& callback) const {
  LuaCachingAllocator& allocator = LuaCachingAllocator::GetInstance();
  callback("lua:alloced_bytes", static_cast<double>(allocator.GetAllocatedBytes()), "memory");
  callback("lua:total_alloced_bytes", static_cast<double>(allocator.GetTotalAllocatedBytes()),
           "memory");
  for (const auto& [name, counter] : performance_counters_) {
    callback(name, counter.value, counter.category);
  }
}

// An estimate of the host's containers and its parts', not of the Lua heap
// (that is the allocator's figure).
void ScriptHost::ComputeMemoryUsage(res::MemoryReport& report) const {
  size_t bytes = sizeof(*this) + name_.capacity() + detail::HashTableBytes(performance_counters_) +
                 detail::HashTableBytes(lua_promises_) + errors_->GetMemorySize() +
                 memory_profiler_->GetMemorySize() + cpu_profiler_->GetMemorySize() +
                 json_->GetMemorySize();
  for (const auto& [name, counter] : performance_counters_) bytes += counter.category.capacity();
  // Keyed by the host's address, so several hosts in one report keep separate entries, and a
  // second call for the same host replaces its figure instead of adding to it.
  report[kScriptHost][reinterpret_cast<uintptr_t>(this)] = bytes;
}

// The CPU profiler.

bool ScriptHost::IsCpuProfilerRunning() const { return cpu_profiler_->IsRunning(); }

ScriptHost::CpuProfilerMethod ScriptHost::GetCpuProfilerMethod() const {
  return cpu_profiler_->GetMethod();
}

int32_t ScriptHost::GetInstructionSamplingRate() const {
  return cpu_profiler_->GetInstructionSamplingRate();
}

int32_t ScriptHost::GetMaxProfileLength() const { return cpu_profiler_->GetMaxProfileLength(); }

void ScriptHost::StartCpuProfiling(int32_t method, int32_t samplingTime, int32_t maxLength) {
  cpu_profiler_->Start(method, samplingTime, maxLength);
}

void ScriptHost::StopCpuProfiling(bool write) { cpu_profiler_->Stop(write); }

void ScriptHost::ClearCpuProfile(bool fold) { cpu_profiler_->Clear(fold); }

void ScriptHost::ResetCpuProfile() { cpu_profiler_->Reset(); }

void ScriptHost::WriteCpuProfile() { cpu_profiler_->Write(); }

void ScriptHost::RecordCpuSample(lua_State* thread, lua_Debug* ar, int64_t weight) {
  cpu_profiler_->RecordSample(thread, ar, weight);
}

void ScriptHost::SetSourceMapper(CpuProfileNode::SourceMapper mapper) {
  cpu_profiler_->SetSourceMapper(std::move(mapper));
}

const std::unordered_map<lua_State*, CpuProfileNode>& ScriptHost::GetCpuProfile() const {
  return cpu_profiler_->GetProfile();
}

const std::unordered_map<lua_State*, CpuProfileNode>& ScriptHost::GetCpuProfileTotals() const {
  return cpu_profiler_->GetProfileTotals();
}

int64_t ScriptHost::GetCpuSampleCount() const { return cpu_profiler_->GetSampleCount(); }

int32_t ScriptHost::GetInstructionSamplingTime() const {
  return cpu_profiler_->GetInstructionSamplingTime();
}

// Lua hands a hook nothing but the thread and the debug record. The profiler's static runner
// therefore gets CpuProfilerOf as well, to find its instance through `_host`; RunSampleHook below
// works the same way.
void ScriptHost::CpuCountHook(lua_State* L, lua_Debug* ar) {
  ScriptCpuProfiler::RunCountHook(L, ar, &CpuProfilerOf);
}

void ScriptHost::CpuSampleHook(lua_State* L, lua_Debug* ar) {
  ScriptCpuProfiler::RunSampleHook(L, ar, &CpuProfilerOf);
}

void ScriptHost::ReportCpuDump(const luabind::object& value, const std::string& name) {
  cpu_profiler_->ReportCpuDump(value, name);
}

const std::unordered_map<lua_State*, std::string>& ScriptHost::GetThreadNames() const {
  return cpu_profiler_->GetThreadNames();
}

void ScriptHost::SetThreadName(lua_State* L, const char* name) {
  // The name goes to the profiler of the host that L belongs to, not to that of the object the
  // method is called on. A null name is ignored and leaves an earlier one in place.
  if (name != nullptr) GetScriptHost(L)->cpu_profiler_->SetThreadName(L, name);
}

// The rest of the Lua interface.

std::string ScriptHost::GetBuildType() const {
  std::string type = ReadSetting<std::string>("build_type_override", "");
  // An override that is present but empty counts as none.
  return type.empty() ? "alpha" : type;
}

luabind::object ScriptHost::GetConfig(const std::string& key) {
  const core::Config& config = core::Config::GetInstance();
  // A missing key gives an empty object instead of reaching Get.
  if (!config.Has(key)) return luabind::object();
  return JsonToLua(config.Get<json::Node>(key));
}

void ScriptHost::SetConfig(const std::string& key, const luabind::object& value) {
  const json::Node node = LuaToJson(value);
  // Both the conversion and this check can throw, and both come before Set, so a rejected value
  // leaves the earlier setting as it was.
  CheckFinite(node, key);
  core::Config::GetInstance().Set<json::Node>(key, node);
}

void ScriptHost::SetPerformanceCounter(const char* name, double value, const char* category) {
  // A nil name stores nothing; a nil category is an empty one.
  if (name == nullptr) return;
  // A repeated name replaces both value and category: ("units", 12, "sim") followed by ("units",
  // 15, null) leaves "lua:units" with 15 and an empty category. The null test above must come
  // first, since appending a null pointer to a std::string is undefined.
  performance_counters_[std::string("lua:") + name] = {value, category ? category : ""};
}

}  // namespace veldrin::lua
