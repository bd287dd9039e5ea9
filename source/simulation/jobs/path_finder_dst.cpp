/*
 * Holds what the destination kinds share: numbering, change notices, and the drawing and printing
 * of regions. Derived classes supply the adjacent region through a virtual getter, and
 * EncodeRegion reads it afresh on each call.
 */
#include "simulation/jobs/path_finder_dst.h"

#include <sstream>

#include "protocols/geometry_values.h"
#include "protocols/veldrin.pb.h"

namespace veldrin::simulation {
namespace {

// Server thread only.
uint64_t nextDstId = 1;

}  // namespace

PathFinderDst::PathFinderDst(AStarPathFinder& pathFinder, const ChangedCallback& changed)
    : pathFinder_(pathFinder), id_(nextDstId++), changedCb_(changed) {}

void PathFinderDst::NotifyChanged(const char* reason) {
  // A destination made with an empty callback changes silently.
  if (changedCb_) changedCb_(*this, reason);
}

void PathFinderDst::EncodeRegion(protocol::shapelist* shapes, const csg::Color4& color) const {
  // The message owns the new shape; all cubes go into this one, under a single colour.
  protocol::region3f* shape = shapes->add_region();
  protocol::SaveValue(color, shape->mutable_color());
  for (const csg::Cube3& cube : GetWorldSpaceAdjacentRegion().GetContents())
    protocol::SaveValue(cube, shape->add_cubes());
}

std::string DescribeRegion(const csg::Region3& region) {
  std::ostringstream out;
  // Keeps the text independent of the process locale, which might otherwise print 1200 with a
  // group separator.
  out.imbue(std::locale::classic());
  out << "(" << region.GetContents().size() << " cubes of area " << region.GetArea() << ")";
  return out.str();
}

std::string DescribeBounds(const csg::Cube3& bounds) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << "(" << bounds.min << " - " << bounds.max << ")";
  return out.str();
}

}  // namespace veldrin::simulation
