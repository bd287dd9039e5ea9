/*
 * Follows two boxed regions in the object store, each named by an address. Both render methods go
 * through Trace, which looks the box up, attaches a change callback and stores the trace in the
 * member for that region. Explored changes are passed on to the callback given at construction,
 * while visible ones are copied into a member for callers to read. The callbacks capture `this`,
 * so no trace may fire after the display is gone.
 */
#include "client/renderer/region_display.h"

#include <stdexcept>

#include "core/log.h"
#include "dm/boxed.h"
#include "dm/boxed_trace.h"
#include "dm/store.h"
#include "dm/types/value_type_names.h"

namespace veldrin::client {
namespace {

// Fired by the client's buffered render tracer.
constexpr int kRenderTraceCategory = 2;

}  // namespace

RegionDisplay::RegionDisplay(const dm::Store& store, ExploredCallback showExplored)
    : _store(store), _showExplored(std::move(showExplored)) {}

RegionDisplay::~RegionDisplay() = default;

bool RegionDisplay::RenderExploredRegion(const std::string& address) {
  return Trace(address, "explored", "render explored region", _exploredRegionTrace,
               [this](const csg::Region2& region) {
                 if (_showExplored) _showExplored(region);
               });
}

bool RegionDisplay::RenderVisibleRegion(const std::string& address) {
  return Trace(address, "visible", "render visible region", _visibleRegionTrace,
               [this](const csg::Region2& region) { _visible = region; });
}

bool RegionDisplay::Trace(const std::string& address, const char* kind, const char* reason,
                          std::shared_ptr<dm::Trace>& trace,
                          std::function<void(const csg::Region2&)> changed) {
  std::shared_ptr<dm::Region2Box> box;
  try {
    // The cast turns an object of another type into null, so it takes the same failure path as an
    // address that finds nothing.
    box = std::dynamic_pointer_cast<dm::Region2Box>(
        _store.FetchObjectByAddress(address, dm::Region2Box::GetObjectTypeStatic()));
  } catch (const std::out_of_range&) {
    // An id past int32 names no object either.
  }
  if (!box) {
    LOG(client.core, 1) << "invalid " << kind << " region reference: " << address;
    return false;
  }
  // Reached only with a valid box: a bad address leaves the earlier trace in place, and a good one
  // replaces it.
  trace = box->TraceChanges(reason, kRenderTraceCategory)
              ->OnChanged(std::move(changed))
              ->PushObjectState();
  return true;
}

// Lets go of the traces only; the last visible region stays readable.
void RegionDisplay::Clear() {
  _exploredRegionTrace.reset();
  _visibleRegionTrace.reset();
}

}  // namespace veldrin::client
