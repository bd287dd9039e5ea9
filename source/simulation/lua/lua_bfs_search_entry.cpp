/*
 * Exposes the entries of a breadth-first search to Lua, with their callbacks, progress text and
 * destroy. No factory or constructor is registered here, so scripts can only use entries handed to
 * them.
 */
#include "simulation/lua/lua_bfs_search_entry.h"

#include <memory>
#include <string>

#include "lib/lua/register.h"
#include "simulation/jobs/bfs_path_finder.h"
#include "simulation/lua/lua_chained_member.h"
#include "simulation/lua/lua_path_callbacks.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::simulation::BfsSearchEntry",
                      veldrin::simulation::BfsSearchEntry)

namespace veldrin::lua::sim {
namespace {

using ::veldrin::simulation::BfsSearchEntry;
using EntryPtr = std::shared_ptr<BfsSearchEntry>;

std::string GetProgress(const BfsSearchEntry& entry) {
  // An entry without a finder answers an empty string. Otherwise the text is that of the whole
  // finder, not of this one entry.
  return entry.GetPathFinder() ? entry.GetPathFinder()->GetProgress() : std::string();
}

}  // namespace

luabind::scope RegisterBfsSearchEntry() {
  auto bound = RegisterType<BfsSearchEntry, EntryPtr>("BfsSearchEntry");
  bound.def("get_id", &BfsSearchEntry::GetId)
      .def("set_solved_cb", &SetSolvedCbOf<BfsSearchEntry>)
      .def("set_search_exhausted_cb", &SetSearchExhaustedCbOf<BfsSearchEntry>)
      .def("get_progress", &GetProgress)
      .def("destroy", &BfsSearchEntry::Destroy);
  return std::move(bound);
}

}  // namespace veldrin::lua::sim
