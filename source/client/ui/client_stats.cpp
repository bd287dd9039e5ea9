/*
 * Gathers the memory figures of the client's parts into one table by category and turns it into
 * rows, skipping sources that are null. Some parts report to a shared profile and others to tables
 * of their own; all of these are merged into `table` before the rows are made.
 */
#include "client/ui/client_stats.h"

#include <cstdint>
#include <map>
#include <string>

#include "audio/audio_manager.h"
#include "client/renderer/render_entity_maps.h"
#include "dm/memory_profile.h"
#include "dm/memory_table.h"
#include "dm/store.h"
#include "dm/trace_reasons.h"
#include "game_engine/legacy_game_engine/geometry_creation_utils.h"
#include "game_engine/renderer.h"
#include "lib/lua/script_host/script_host.h"
#include "physics/nav_grid.h"
#include "physics/oct_tree.h"
#include "resources/memory_report.h"

namespace veldrin::client {

json::Node GetMemoryStats(const MemoryStatsSources& sources) {
  dm::MemoryTable table;
  // One profile: what two walks reach is counted once.
  dm::MemoryProfile profile;
  if (sources.store) sources.store->ReportMemoryProfile(profile);
  if (sources.octTree) {
    phys::OctTree::MemoryTotals totals;
    sources.octTree->ComputeMemoryUsage(totals);
    dm::AddTotals(totals, table);
    sources.octTree->GetNavGrid().ComputeMemoryUsage(profile);
  }
  if (sources.renderer) table["Renderer"].push_back(sources.renderer->GetMemoryUsage());
  audio::MemoryTable audioTable;
  if (sources.audio) sources.audio->ReportMemoryUsage(audioTable);
  dm::AddOwnerSizes(audioTable, table);
  res::MemoryReport report;
  if (sources.scriptHost) sources.scriptHost->ComputeMemoryUsage(report);
  dm::AddOwnerSizes(report, table);
  if (sources.geometry) sources.geometry->ComputeMemoryUsage(profile);
  if (sources.renderEntities) sources.renderEntities->GetMemoryProfile(profile);
  // The profile is merged only here, after the store, the nav grid, the geometry and the render
  // entities have reported to it; merging it earlier would lose the later reports.
  dm::AddOwnerSizes(profile, table);
  return dm::MemoryTableToRows(table);
}

json::Node GetTraceStats(const dm::Store* store) { return dm::TraceReasonCounts(store); }

}  // namespace veldrin::client
