#include "simulation/lua/lua_path_callbacks.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "core/log.h"
#include "lib/lua/register.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/rpc/lua/lua_state_life.h"
#include "om/entity.h"
#include "simulation/fast_timeline.h"
#include "simulation/lua/lua_sim.h"
#include "simulation/simulation.h"

namespace veldrin::lua::sim {
namespace {

using ::veldrin::simulation::FastTimeline;
using ::veldrin::simulation::PathPtr;

// What the callbacks hold: the function on the callback thread, and where
// to report and time it. A path finder or a filter cache may outlive the
// Lua state: then the function is gone and the callbacks do nothing.
struct KeptFunction {
  KeptFunction(lua_State* L, const luabind::object& fn)
      : host(ScriptHost::GetScriptHost(L)),
        thread(host->GetCallbackThread()),
        timeline(&GetSimulation(L).GetFastTimeline()),
        stateLife(rpc::WatchLuaState(L)) {
    fn.push(thread);
    function = luaL_ref(thread, LUA_REGISTRYINDEX);
  }
  ~KeptFunction() {
    if (!stateLife.expired()) luaL_unref(thread, LUA_REGISTRYINDEX, function);
  }
  KeptFunction(const KeptFunction&) = delete;
  KeptFunction& operator=(const KeptFunction&) = delete;

  bool Alive() const { return !stateLife.expired(); }
  void PushFunction() const { lua_rawgeti(thread, LUA_REGISTRYINDEX, function); }

  // Calls the function beneath `nargs` arguments already pushed; false on
  // failure, with the message in `failure`. Leaves one result on success.
  bool Call(int nargs, int nresults, std::string& failure) const {
    if (lua_pcall(thread, nargs, nresults, 0) == 0) return true;
    size_t length = 0;
    const char* message = lua_tolstring(thread, -1, &length);
    failure = message ? std::string(message, length) : std::string("error in a kept Lua function");
    return false;
  }

  // The same under the host's message handler, which reports a failure
  // with its traceback while the failing code is still on the stack.
  bool CallReported(int nargs, int nresults, std::string& failure) const {
    try {
      host->ProtectedCall(thread, nargs, nresults);
      return true;
    } catch (const luabind::error& error) {
      failure = error.what();
      return false;
    }
  }

  // Outside any guard: the report may throw the failure on.
  void Report(const std::string& failure) const {
    try {
      throw std::runtime_error(failure);
    } catch (const std::exception& error) {
      host->ReportCStackException(thread, error);
    }
  }

  ScriptHost* host;
  lua_State* thread;
  FastTimeline* timeline;
  std::weak_ptr<const void> stateLife;
  int function = LUA_NOREF;
};

// The entity goes into the category column or into the message.
void WriteFilterLine(const std::string& column, FilterLine line,
                     const std::shared_ptr<::veldrin::om::Entity>& entity) {
  if (line == FilterLine::kFiltering) {
    ::veldrin::log::Line(column.c_str(), 5).Stream() << entity;
    return;
  }
  ClassicStream text;
  text << column << entity;
  ::veldrin::log::Line(text.str().c_str(), 5);
}

}  // namespace

SolvedCallback MakeSolvedCallback(lua_State* L, const luabind::object& fn) {
  const auto kept = std::make_shared<KeptFunction>(L, fn);
  return [kept](const PathPtr& path) {
    if (!kept->Alive()) return true;
    FastTimeline::CategoryGuard category(*kept->timeline, FastTimeline::kLua);
    std::string failure;
    {
      CallGuard guard(kept->thread);
      kept->PushFunction();
      luabind::object(kept->thread, path).push(kept->thread);
      if (kept->CallReported(1, 1, failure)) {
        return lua_type(kept->thread, -1) != LUA_TBOOLEAN || lua_toboolean(kept->thread, -1) != 0;
      }
    }
    // The script's error went out with its traceback; the native report
    // follows, and goes on when the host does not filter exceptions.
    kept->Report(failure);
    return true;
  };
}

ExhaustedCallback MakeExhaustedCallback(lua_State* L, const luabind::object& fn) {
  const auto kept = std::make_shared<KeptFunction>(L, fn);
  return [kept] {
    if (!kept->Alive()) return;
    FastTimeline::CategoryGuard category(*kept->timeline, FastTimeline::kLua);
    std::string failure;
    {
      CallGuard guard(kept->thread);
      kept->PushFunction();
      if (kept->Call(0, 0, failure)) return;
    }
    kept->Report(failure);
  };
}

EntityFilter MakeEntityFilter(lua_State* L, const luabind::object& fn, const char* logCategory,
                              const uint32_t& logLevel, FilterLine line) {
  const auto kept = std::make_shared<KeptFunction>(L, fn);
  const std::string column =
      std::string(logCategory) +
      (line == FilterLine::kFiltering ? " filtering" : " calling filter function on ");
  const uint32_t* level = &logLevel;
  return [kept, column, level, line](const std::shared_ptr<::veldrin::om::Entity>& entity) {
    if (!kept->Alive()) return false;
    FastTimeline::CategoryGuard category(*kept->timeline, FastTimeline::kFilterCacheCb);
    if (*level >= 5) WriteFilterLine(column, line, entity);
    std::string failure;
    {
      CallGuard guard(kept->thread);
      kept->PushFunction();
      luabind::object(kept->thread, std::weak_ptr<::veldrin::om::Entity>(entity))
          .push(kept->thread);
      if (kept->Call(1, 1, failure)) {
        const int type = lua_type(kept->thread, -1);
        if (type == LUA_TNIL) return false;
        return type != LUA_TBOOLEAN || lua_toboolean(kept->thread, -1) != 0;
      }
    }
    kept->Report(failure);
    return false;
  };
}

}  // namespace veldrin::lua::sim
