/*
 * Supplies the first node of a search and tells the search when its mover has moved.
 * InitializeOpenSet picks a location, finds the subspace near it and pushes one node, then
 * remembers the cell it found in sourceLocation_. An override replaces the mover's location and
 * also ends the move notices.
 */
#include "simulation/jobs/path_finder_src.h"

#include <new>
#include <sstream>

#include "core/assert.h"
#include "core/exception.h"
#include "core/log.h"
#include "csg/util.h"
#include "dm/boxed_trace.h"
#include "om/components/mob.h"
#include "om/entity.h"
#include "physics/nav_grid.h"
#include "physics/subspace.h"
#include "simulation/jobs/path_node.h"

namespace veldrin::simulation {
namespace {

// Checked by SRC_LOG before it builds the category string, so a line that is filtered out costs no
// allocation.
bool Admits(uint32_t level) { return log::categories.simulation.pathfinder.astar.level >= level; }

}  // namespace

// The source's lines carry its search's name in the category column.
#define SRC_LOG(lvl)                                                                    \
  if (!Admits(lvl)) {                                                                   \
  } else                                                                                \
    log::Line(("simulation.pathfinder.astar " + name_ + "(src)").c_str(), lvl).Stream() \
        << entity_ << " | "

PathFinderSrc::PathFinderSrc(const std::weak_ptr<om::Entity>& entity, const std::string& name,
                             const ChangedCallback& changed)
    : name_(name), changedCb_(changed), entity_(entity) {
  ASSERT(!entity.expired());
  const std::shared_ptr<om::Entity> e = entity.lock();
  // A dead entity leaves the source without a trace, so no move is reported.
  if (!e) return;
  if (const auto mob = e->GetComponent<om::Mob>()) {
    // The trace dies with the source, so the callback never outlives it.
    transformTrace_ = mob->TraceTransform("pf src", 1)->OnModified([this] {
      if (changedCb_) changedCb_("src moved");
    });
  }
}

PathFinderSrc::~PathFinderSrc() = default;

void PathFinderSrc::SetSourceOverride(const csg::Point3& location) {
  overrideLocation_ = location;
  useOverride_ = true;
  // Without the trace, moves of the mover no longer reach the callback, as they have no effect on
  // a fixed start.
  transformTrace_.reset();
}

void PathFinderSrc::InitializeOpenSet(std::vector<PathNode*>& open, PathNodePool& pool,
                                      phys::NavGrid& grid) {
  // The fallback when there is no override and no live mover with a Mob: the last start cell
  // found, or (-1, -1, -1) before the first.
  csg::Point3 location = sourceLocation_;
  if (useOverride_) {
    location = overrideLocation_;
  } else if (const auto e = entity_.lock()) {
    if (const auto mob = e->GetComponent<om::Mob>()) {
      std::weak_ptr<om::Entity> root;
      location = mob->GetWorldGridLocation(root);
      // Thrown before the pool is touched, so this failure leaves no node behind.
      if (!om::IsRootEntity(root)) throw core::Exception("source entity is not in the world");
    }
  }
  PathNode* node = pool.Allocate();
  if (!node) throw std::bad_alloc();
  csg::Point3i found;
  node->subspace = grid.FindSubspaceNear(csg::ToInt(location), &found);
  if (!node->subspace) {
    SRC_LOG(0) << "could not find subspace for starting point " << location
               << ".  EVERYTHING IS BROKEN! =(";
    // The node stays in the pool until it is cleared, but `open` is unchanged and sourceLocation_
    // keeps its earlier value.
    return;
  }
  node->point = found;
  sourceLocation_ = csg::ToFloat(found);
  open.push_back(node);
  SRC_LOG(5) << "initialized open set with entity location " << found;
}

}  // namespace veldrin::simulation
