#include "lib/lua/call_out.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace veldrin::lua {

namespace {

enum class Action {
  kNone,
  kRaise,
  kDestroyEntity,
  kRemoveComponent,
  kClearContainer,
  kDestroyContainer,
  kCollect,
  kMakeObjects
};

constexpr const char* kActionNames[] = {"none",
                                        "raise",
                                        "destroy_entity",
                                        "remove_component",
                                        "clear_container",
                                        "destroy_container",
                                        "collect",
                                        "make_objects"};

struct Switch {
  bool watched = false;
  Action action = Action::kNone;
  uint64_t first = 0;
  uint64_t stride = 0;  // 0: the first only
  std::string site;     // every call-out of this site, when set
  std::string report;
};

bool ReadNumber(const std::string& text, uint64_t& number) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  number = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

bool ParseSwitch(const std::string& text, Switch& parsed) {
  if (text == "count") return true;
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  const std::string name = text.substr(0, colon);
  const std::string rest = text.substr(colon + 1);
  for (size_t i = 1; i < sizeof kActionNames / sizeof *kActionNames; ++i) {
    if (name == kActionNames[i]) parsed.action = static_cast<Action>(i);
  }
  if (parsed.action == Action::kNone) return false;
  if (rest.rfind("site=", 0) == 0) {
    parsed.site = rest.substr(5);
    return !parsed.site.empty();
  }
  const size_t second = rest.find(':');
  if (!ReadNumber(rest.substr(0, second), parsed.first) || parsed.first == 0) return false;
  return second == std::string::npos || ReadNumber(rest.substr(second + 1), parsed.stride);
}

// A process a fault ended says where, as object and offset, for the runner
// to tell the engine's faults from a test's own (a test reads what the fault
// kept from being made). Not signal-safe: for tests only.
void SayWhereAndEnd(int signal) {
  void* frames[48];
  const int count = backtrace(frames, 48);
  char line[512];
  int length = std::snprintf(line, sizeof line, "call-outs: signal %d\n", signal);
  if (write(STDERR_FILENO, line, length) < 0) {
  }
  for (int i = 0; i < count; ++i) {
    Dl_info info{};
    if (dladdr(frames[i], &info) == 0 || info.dli_fname == nullptr) continue;
    // A return address: the call is the byte before.
    const auto offset = reinterpret_cast<uintptr_t>(frames[i]) -
                        reinterpret_cast<uintptr_t>(info.dli_fbase) - (i > 0 ? 1 : 0);
    length = std::snprintf(line, sizeof line, "call-outs: at %s+0x%lx\n", info.dli_fname,
                           static_cast<unsigned long>(offset));
    if (write(STDERR_FILENO, line, length) < 0) {
    }
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

Switch ReadSwitch() {
  Switch parsed;
  const char* text = std::getenv("VELDRIN_CALL_OUTS");
  if (text == nullptr || *text == '\0') return parsed;
  parsed.watched = true;
  for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    std::signal(signal, &SayWhereAndEnd);
  }
  if (!ParseSwitch(text, parsed)) {
    // A test that asked for faults and gets none would pass for nothing.
    std::fprintf(stderr, "VELDRIN_CALL_OUTS: cannot read \"%s\"\n", text);
    std::_Exit(3);
  }
  if (const char* report = std::getenv("VELDRIN_CALL_OUTS_REPORT")) parsed.report = report;
  return parsed;
}

Switch& TheSwitch() {
  static Switch parsed = ReadSwitch();
  return parsed;
}

struct Tally {
  std::mutex mutex;
  std::unordered_map<const char*, uint64_t> sites;
  std::unordered_map<const char*, uint64_t> firsts;  // each site's first call-out
  uint64_t injected = 0;
};

Tally& TheTally() {
  static Tally* tally = new Tally;  // outlives every thread's last call-out
  return *tally;
}

std::atomic<uint64_t> callOutCount{0};

struct Pending {
  const void* owner = nullptr;
  const char* site = nullptr;
  PushCallOutContext push = nullptr;
  const void* data = nullptr;
};

// Kept in this file: a thread-local read from other files is not sound in
// every build of ours.
thread_local Pending pending;
thread_local int acting = 0;         // inside an action: its calls are no call-outs
thread_local bool skipNext = false;  // the injected wrapper's call of the original

std::vector<std::pair<std::string, lua_CFunction>>& Helpers() {
  static auto* helpers = new std::vector<std::pair<std::string, lua_CFunction>>;
  return *helpers;
}

// Counts the call-out; true when the switch picks it. `number` is its count.
bool Pick(const char* site, uint64_t& number, bool injectable = true) {
  const Switch& chosen = TheSwitch();
  number = ++callOutCount;
  Tally& tally = TheTally();
  std::lock_guard<std::mutex> lock(tally.mutex);
  if (++tally.sites[site] == 1) tally.firsts[site] = number;
  if (chosen.action == Action::kNone || !injectable) return false;
  bool picked = false;
  if (!chosen.site.empty()) {
    picked = chosen.site == site;
  } else if (number >= chosen.first) {
    picked =
        chosen.stride == 0 ? number == chosen.first : (number - chosen.first) % chosen.stride == 0;
  }
  if (picked) ++tally.injected;
  return picked;
}

void Announce(uint64_t number, const char* site) {
  std::fprintf(stderr, "call-out %llu (%s): injecting %s\n",
               static_cast<unsigned long long>(number), site,
               kActionNames[static_cast<int>(TheSwitch().action)]);
}

class Acting {
 public:
  Acting() { ++acting; }
  ~Acting() { --acting; }
  Acting(const Acting&) = delete;
  Acting& operator=(const Acting&) = delete;
};

// What a script could do at the call-out, found among the call's values and
// its context: (action, context, values...). Any failure of its own is
// swallowed: only the raise action is meant to fail the call. Reads are raw
// where a script's hooks could stand in the way.
constexpr const char kActions[] = R"lua(
local action, context, helpers = ...
local values = { n = select('#', ...) - 3, select(4, ...) }
local G = getfenv(0)
local veldrin = rawget(G, '_veldrin')
local sim = type(veldrin) == 'table' and rawget(veldrin, 'sim') or nil
local client = type(veldrin) == 'table' and rawget(veldrin, 'client') or nil
local function member(v, k)
  if type(v) == 'table' then return rawget(v, k) end
  if type(v) == 'userdata' then
    local ok, m = pcall(function() return v[k] end)
    if ok then return m end
  end
end
local function entity_of(v)
  if type(v) == 'userdata' and member(v, 'add_component') and member(v, 'get_uri') then
    return v
  end
  if type(v) == 'table' then
    local e = rawget(v, '_entity')
    if e ~= nil and e ~= v then return entity_of(e) end
  end
end
local function find(test)
  if type(context) == 'table' then
    local found = test(rawget(context, 'entity'))
    if found ~= nil then return found end
  end
  for i = 1, values.n do
    local found = test(values[i])
    if found ~= nil then return found end
  end
end
local function with(name) return function(v)
  if type(v) == 'userdata' and type(member(v, name)) == 'function' then return v end
end end
if action == 'destroy_entity' then
  local e = find(entity_of)
  if e == nil or client then return end
  if sim and sim.destroy_entity then sim.destroy_entity(e)
  elseif helpers.destroy_entity then helpers.destroy_entity(e) end
elseif action == 'remove_component' then
  local e = find(entity_of)
  local name = type(context) == 'table' and rawget(context, 'component') or nil
  if e ~= nil and type(name) == 'string' then e:remove_component(name) end
elseif action == 'clear_container' then
  local c = find(with('clear'))
  if c ~= nil then c:clear() return end
  -- A plain table only where it is the one a walk reads: any other may be
  -- the engine's own, which no script is given.
  if context ~= 'walk' then return end
  for i = 1, values.n do
    local t = values[i]
    if type(t) == 'table' then
      local keys = {}
      for k in next, t do keys[#keys + 1] = k end
      for _, k in ipairs(keys) do rawset(t, k, nil) end
      return
    end
  end
elseif action == 'destroy_container' then
  local c = find(with('destroy'))
  if c ~= nil then c:destroy() end
elseif action == 'make_objects' then
  local maker = sim or client
  if type(maker) ~= 'table' then return end
  local made = {}
  for _, name in ipairs({ 'alloc_point2_map', 'alloc_region2', 'create_datastore' }) do
    local f = rawget(maker, name)
    if type(f) == 'function' then made[#made + 1] = f() end
  end
  return #made
end
)lua";

const char kActionsKey = 0;

// The context of a lookup's action: the values are the table walked.
constexpr int kWalk = LUA_REGISTRYINDEX - 1000;

// Leaves the actions' function on the stack, made once per Lua state.
void PushActions(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kActionsKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_isfunction(L, -1)) return;
  lua_pop(L, 1);
  if (luaL_loadbuffer(L, kActions, sizeof kActions - 1, "=call-out actions") != 0) {
    lua_error(L);
  }
  lua_pushlightuserdata(L, const_cast<char*>(&kActionsKey));
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

// Takes the action on the values first..last of L, with the context at
// `context` (0: none). Runs inside the caller's protection: a raise raises.
void Act(lua_State* L, Action action, uint64_t number, const char* site, int context, int first,
         int last) {
  if (action == Action::kRaise) {
    luaL_error(L, "a fault injected at call-out %llu (%s)", static_cast<unsigned long long>(number),
               site);
    return;
  }
  Acting inside;
  if (action == Action::kCollect) {
    lua_gc(L, LUA_GCCOLLECT, 0);
    return;
  }
  const int top = lua_gettop(L);
  PushActions(L);
  lua_pushstring(L, kActionNames[static_cast<int>(action)]);
  if (context == kWalk) {
    lua_pushliteral(L, "walk");
  } else if (context != 0) {
    lua_pushvalue(L, context);
  } else {
    lua_pushnil(L);
  }
  lua_createtable(L, 0, static_cast<int>(Helpers().size()));
  for (const auto& [name, helper] : Helpers()) {
    lua_pushcfunction(L, helper);
    lua_setfield(L, -2, name.c_str());
  }
  for (int i = first; i <= last; ++i) lua_pushvalue(L, i);
  lua_pcall(L, 3 + (last >= first ? last - first + 1 : 0), 0, 0);
  lua_settop(L, top);
}

// Stands in for a called function: the action, then the function with the
// same arguments, giving back all it gives. Upvalues: the function, the
// action, the site, the context, the call-out's number.
int InjectedCall(lua_State* L) {
  const int count = lua_gettop(L);
  const auto action = static_cast<Action>(lua_tointeger(L, lua_upvalueindex(2)));
  const char* site = lua_tostring(L, lua_upvalueindex(3));
  const auto number = static_cast<uint64_t>(lua_tonumber(L, lua_upvalueindex(5)));
  const int context = lua_isnil(L, lua_upvalueindex(4)) ? 0 : lua_upvalueindex(4);
  Act(L, action, number, site, context, 1, count);
  lua_settop(L, count);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  skipNext = true;
  lua_call(L, count, LUA_MULTRET);
  return lua_gettop(L);
}

// Puts the wrapper in the place of the function at `function`.
void Wrap(lua_State* L, int function, uint64_t number, const char* site, PushCallOutContext push,
          const void* data) {
  Acting inside;
  lua_pushvalue(L, function);
  lua_pushinteger(L, static_cast<lua_Integer>(TheSwitch().action));
  lua_pushstring(L, site);
  const int before = lua_gettop(L);
  if (push != nullptr) {
    try {
      push(L, data);
    } catch (...) {
      lua_settop(L, before);
    }
  }
  lua_settop(L, before + 1);  // the context, or nil
  lua_pushnumber(L, static_cast<lua_Number>(number));
  lua_pushcclosure(L, &InjectedCall, 5);
  lua_replace(L, function);
}

const char* TakePendingSite(const char* fallback, PushCallOutContext& push, const void*& data) {
  const char* site = pending.site != nullptr ? pending.site : fallback;
  push = pending.push;
  data = pending.data;
  pending = Pending{};
  return site;
}

void WrapCall(lua_State* L, int nargs, const char* fallback) {
  // Only a Lua function is a script: a C function is the engine's own (a
  // site's name then waits for the call it makes), any other value fails
  // the call as it is.
  const int function = lua_gettop(L) - nargs;
  if (lua_type(L, function) != LUA_TFUNCTION || lua_iscfunction(L, function)) return;
  PushCallOutContext push = nullptr;
  const void* data = nullptr;
  const char* site = TakePendingSite(fallback, push, data);
  uint64_t number = 0;
  if (!Pick(site, number)) return;
  Announce(number, site);
  Wrap(L, function, number, site, push, data);
}

// Runs the action inside a protected call of its own, as a collection runs
// each finalizer: what fails there never leaves the collection.
int CollectionAction(lua_State* L) {
  const auto number = static_cast<uint64_t>(lua_tonumber(L, 1));
  Act(L, TheSwitch().action, number, "collection", 0, 1, 0);
  return 0;
}

}  // namespace

CallOutSite::CallOutSite(const char* site, PushCallOutContext push, const void* data) {
  if (detail::callOutsWatched) pending = Pending{this, site, push, data};
}

CallOutSite::~CallOutSite() {
  if (detail::callOutsWatched && pending.owner == this) pending = Pending{};
}

void AddCallOutHelper(const char* name, lua_CFunction helper) {
  Helpers().emplace_back(name, helper);
}

void WriteCallOutReport() {
  const Switch& chosen = TheSwitch();
  if (chosen.report.empty()) return;
  const std::map<std::string, uint64_t> sites = detail::CallOutSites();
  const uint64_t injected = detail::CallOutsInjected();
  Tally& tally = TheTally();
  const std::string temporary = chosen.report + ".tmp";
  FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) return;
  std::fprintf(file, "call-outs %llu injected %llu sites %zu\n",
               static_cast<unsigned long long>(callOutCount.load()),
               static_cast<unsigned long long>(injected), sites.size());
  for (const auto& [site, count] : sites) {
    std::fprintf(file, "site %s %llu\n", site.c_str(), static_cast<unsigned long long>(count));
  }
  std::map<std::string, uint64_t> firsts;
  {
    std::lock_guard<std::mutex> lock(tally.mutex);
    for (const auto& [site, number] : tally.firsts) {
      auto& first = firsts.emplace(site, number).first->second;
      first = std::min(first, number);
    }
  }
  for (const auto& [site, number] : firsts) {
    std::fprintf(file, "first %s %llu\n", site.c_str(), static_cast<unsigned long long>(number));
  }
  if (std::fclose(file) == 0) std::rename(temporary.c_str(), chosen.report.c_str());
}

namespace detail {

bool callOutsWatched = TheSwitch().watched;

namespace {
[[maybe_unused]] const bool reportAtExit = callOutsWatched && std::atexit(&WriteCallOutReport) == 0;
}  // namespace

bool SetCallOutSwitch(const char* text) {
  Switch parsed;
  parsed.watched = true;
  if (!ParseSwitch(text, parsed)) return false;
  parsed.report = TheSwitch().report;
  TheSwitch() = parsed;
  callOutsWatched = true;
  Tally& tally = TheTally();
  std::lock_guard<std::mutex> lock(tally.mutex);
  tally.sites.clear();
  tally.firsts.clear();
  tally.injected = 0;
  callOutCount = 0;
  return true;
}

std::map<std::string, uint64_t> CallOutSites() {
  Tally& tally = TheTally();
  std::map<std::string, uint64_t> sites;
  std::lock_guard<std::mutex> lock(tally.mutex);
  for (const auto& [site, count] : tally.sites) sites[site] += count;
  return sites;
}

uint64_t CallOutsInjected() {
  Tally& tally = TheTally();
  std::lock_guard<std::mutex> lock(tally.mutex);
  return tally.injected;
}

void OnCall(lua_State* L, int nargs) {
  if (skipNext) {
    skipNext = false;
    return;
  }
  if (acting > 0) return;
  WrapCall(L, nargs, "call");
}

void OnResume(lua_State* L, int nargs) {
  if (acting > 0) return;
  lua_Debug frame;
  // Only a coroutine's start calls a function; a resume goes on where it
  // yielded, beneath scripts.
  if (lua_status(L) != 0 || lua_getstack(L, 0, &frame) != 0 || lua_gettop(L) <= nargs) return;
  WrapCall(L, nargs, "coroutine start");
}

void OnLookup(lua_State* L, int index, int keyIndex, const char* key, bool write) {
  if (acting > 0) return;
  const int top = lua_gettop(L);
  if (index < 0 && index > LUA_REGISTRYINDEX) index = top + 1 + index;
  if (keyIndex < 0 && keyIndex > LUA_REGISTRYINDEX) keyIndex = top + 1 + keyIndex;
  if (!lua_getmetatable(L, index)) return;
  lua_pushstring(L, write ? "__newindex" : "__index");
  lua_rawget(L, -2);
  const bool scripted = lua_isfunction(L, -1) && !lua_iscfunction(L, -1);
  lua_settop(L, top);
  if (!scripted) return;
  // A table's hook is asked only for a field it lacks.
  if (lua_istable(L, index)) {
    if (key != nullptr) {
      lua_pushstring(L, key);
    } else {
      lua_pushvalue(L, keyIndex);
    }
    lua_rawget(L, index);
    const bool present = !lua_isnil(L, -1);
    lua_settop(L, top);
    if (present) return;
  }
  const char* site = write ? "lookup __newindex" : "lookup __index";
  uint64_t number = 0;
  if (!Pick(site, number)) return;
  Announce(number, site);
  Act(L, TheSwitch().action, number, site, kWalk, index, index);
}

void OnCompare(lua_State* L, int index1, int index2, const char* event) {
  if (acting > 0) return;
  const int top = lua_gettop(L);
  if (index1 < 0 && index1 > LUA_REGISTRYINDEX) index1 = top + 1 + index1;
  if (index2 < 0 && index2 > LUA_REGISTRYINDEX) index2 = top + 1 + index2;
  if (lua_type(L, index1) != lua_type(L, index2) || lua_rawequal(L, index1, index2)) return;
  if (!lua_istable(L, index1) && !lua_isuserdata(L, index1)) return;
  if (!lua_getmetatable(L, index1)) return;
  lua_pushstring(L, event);
  lua_rawget(L, -2);
  const bool scripted = lua_isfunction(L, -1) && !lua_iscfunction(L, -1);
  lua_settop(L, top);
  if (!scripted) return;
  const char* site = std::strcmp(event, "__eq") == 0 ? "compare __eq" : "compare __lt";
  uint64_t number = 0;
  if (!Pick(site, number)) return;
  Announce(number, site);
  lua_pushvalue(L, index1);
  lua_pushvalue(L, index2);
  Act(L, TheSwitch().action, number, site, 0, top + 1, top + 2);
  lua_settop(L, top);
}

void OnCollection(lua_State* L, int what) {
  if (acting > 0 || (what != LUA_GCCOLLECT && what != LUA_GCSTEP)) return;
  uint64_t number = 0;
  // A finalizer's raise never leaves the collection.
  if (!Pick("collection", number, TheSwitch().action != Action::kRaise)) return;
  Announce(number, "collection");
  Acting inside;
  lua_pushcfunction(L, &CollectionAction);
  lua_pushnumber(L, static_cast<lua_Number>(number));
  if (lua_pcall(L, 1, 0, 0) != 0) lua_pop(L, 1);
}

}  // namespace detail
}  // namespace veldrin::lua
