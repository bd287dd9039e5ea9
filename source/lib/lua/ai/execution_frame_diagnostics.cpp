// What tools and scripts see of a frame: its debug-info datastore and the
// run statistics.
#include <algorithm>
#include <string>
#include <vector>

#include "core/log.h"
#include "lib/lua/ai/ai_states.h"
#include "lib/lua/ai/execution_frame.h"
#include "lib/lua/ai/execution_unit.h"
#include "lib/lua/ai/lua_library.h"
#include "om/components/data_store.h"

namespace veldrin::lua::ai {

// Builds the frame's debug table on the first request and hands the same datastore back after
// that, so the depth given on later calls has no effect. A refresh fills in the frame's own
// fields, then asks the units for their datastores and appends these as children, sorted by state
// rank and then by log prefix.
std::shared_ptr<om::DataStore> ExecutionFrame::GetDebugInfoDatastore(lua_State* L, int32_t depth) {
  if (!_debugInfo) {
    _debugInfo = CreateDatastore(L);
    luabind::object data = luabind::newtable(L);
    data["depth"] = depth;
    _debugInfo->SetData(data);
    RefreshDebugInfo(L);
  }
  return _debugInfo;
}

void ExecutionFrame::RefreshDebugInfo(lua_State* L) {
  WriteDebugInfo(L, [this](lua_State* S, luabind::object& table) { FillDebugInfo(S, table); });
}

void ExecutionFrame::FillDebugInfo(lua_State* L, luabind::object& data) {
  data["id"] = "f:" + std::to_string(_id);
  data["state"] = GetAiStateName(_state);
  data["does"] = _activityName.c_str();
  data["name"] = _activityName.c_str();
  data["args"] = FormatArgs(L, _args);
  luabind::object children = luabind::newtable(L);
  children["n"] = 0;
  data["children"] = children;

  struct Entry {
    int32_t rank;
    std::string prefix;
    std::shared_ptr<ExecutionUnit> unit;
  };
  std::vector<Entry> entries;
  // Rank and prefix are read once per unit, so the sort compares fixed keys. Units equal in both
  // stay in the order UnitsById gave.
  for (const std::shared_ptr<ExecutionUnit>& unit : UnitsById()) {
    entries.push_back({GetUnitStateRank(unit->GetState()), unit->GetLogPrefix(), unit});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.prefix < b.prefix;
  });

  PushValue(L, data);
  // A refresh is not told the depth, so it is read back from the table. The pop takes off both the
  // number and the table.
  lua_getfield(L, -1, "depth");
  const auto depth = static_cast<int32_t>(lua_tointeger(L, -1));
  lua_pop(L, 2);
  for (const Entry& entry : entries) {
    const std::shared_ptr<om::DataStore> child = entry.unit->GetDebugInfoDatastore(L, depth);
    // Calls table.insert(children, child) by hand. Removing the library table leaves just the
    // function under its two arguments, and the call leaves nothing behind for the next round.
    lua_getfield(L, LUA_GLOBALSINDEX, "table");
    lua_getfield(L, -1, "insert");
    lua_remove(L, -2);
    children.push(L);
    luabind::object(L, child).push(L);
    UnprotectedCall(L, 2, 0);
  }
}

void ExecutionFrame::DumpStats(lua_State* L) {
  if (log::categories.test.level >= 1) {
    LOG(test, 1) << _activityName.c_str() << " [(ef) runs: " << _runs << "]";
  }
  if (_runs == 0) return;
  log::ScopedIndent indent;
  for (const std::shared_ptr<ExecutionUnit>& unit : UnitsById()) unit->DumpStats(L);
}

}  // namespace veldrin::lua::ai
