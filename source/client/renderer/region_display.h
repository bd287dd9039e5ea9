#pragma once

#include <functional>
#include <memory>
#include <string>

#include "csg/region.h"

namespace veldrin::dm {
class Store;
class Trace;
}  // namespace veldrin::dm

namespace veldrin::client {

// The explored and visible regions of the replica store, traced so that
// the renderer's fog of war follows the explored one. The visible region
// is kept but not drawn.
class RegionDisplay {
 public:
  using ExploredCallback = std::function<void(const csg::Region2& region)>;

  // `showExplored` hands the explored region to the renderer.
  RegionDisplay(const dm::Store& store, ExploredCallback showExplored);
  ~RegionDisplay();

  // False (logged) when the address names no boxed 2-D region.
  bool RenderExploredRegion(const std::string& address);
  bool RenderVisibleRegion(const std::string& address);
  const csg::Region2& GetVisibleRegion() const { return _visible; }
  // At shutdown.
  void Clear();

 private:
  // `reason` names the trace and must outlive it.
  bool Trace(const std::string& address, const char* kind, const char* reason,
             std::shared_ptr<dm::Trace>& trace, std::function<void(const csg::Region2&)> changed);

  const dm::Store& _store;
  ExploredCallback _showExplored;
  csg::Region2 _visible;
  std::shared_ptr<dm::Trace> _exploredRegionTrace;
  std::shared_ptr<dm::Trace> _visibleRegionTrace;
};

}  // namespace veldrin::client
