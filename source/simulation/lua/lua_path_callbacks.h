#pragma once

#include <functional>
#include <memory>

#include "lib/lua/luabind.h"
#include "simulation/jobs/path.h"
#include "simulation/lua/lua_chained_member.h"

namespace veldrin::om {
class Entity;
}

namespace veldrin::lua::sim {

// The Lua functions path finders, queries and caches keep. Each is taken
// over to the script host's callback thread and called there; a failing
// call leaves nothing on that thread, and the wrapper answers as if the
// script had said yes (solved), had returned (exhausted) or had said no
// (filters). A solved callback's failure is reported by the host's message
// handler, with its traceback; the others' go to the host's report of
// native exceptions (thrown on when "lua.filter_exceptions" is off).
using SolvedCallback = std::function<bool(const simulation::PathPtr& path)>;
using ExhaustedCallback = std::function<void()>;
using EntityFilter = std::function<bool(const std::shared_ptr<::veldrin::om::Entity>& entity)>;

// A boolean answers itself, anything else is true.
SolvedCallback MakeSolvedCallback(lua_State* L, const luabind::object& fn);
ExhaustedCallback MakeExhaustedCallback(lua_State* L, const luabind::object& fn);
// The line a filter writes before each call while its category's level is
// 5 or more: "<category> filtering" with the entity as the message (the
// spatial caches), or "<category> calling filter function on <entity>"
// with an empty message (the filter result caches).
enum class FilterLine { kFiltering, kCallingFilterFunctionOn };

// nil is false, a boolean answers itself, anything else is true.
EntityFilter MakeEntityFilter(lua_State* L, const luabind::object& fn, const char* logCategory,
                              const uint32_t& logLevel, FilterLine line);

// The callback setters of a search held by shared reference: an empty
// reference stores nothing and answers itself.
template <typename T>
luabind::object SetSolvedCbOf(const std::shared_ptr<T>& search, lua_State* L,
                              const luabind::object& fn) {
  if (search) search->SetSolvedCb(MakeSolvedCallback(L, fn));
  return CalledOn(L);
}
template <typename T>
luabind::object SetSearchExhaustedCbOf(const std::shared_ptr<T>& search, lua_State* L,
                                       const luabind::object& fn) {
  if (search) search->SetSearchExhaustedCb(MakeExhaustedCallback(L, fn));
  return CalledOn(L);
}

}  // namespace veldrin::lua::sim
