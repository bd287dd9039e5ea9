#pragma once

#include <memory>

#include "om/deep_region_guard.h"
#include "simulation/jobs/path_finder_dst.h"

namespace veldrin::dm {
class Trace;
}

namespace veldrin::simulation {

// The standable points next to an entity, rebuilt whenever the entity
// moves (at the start of the next job-list pass) or its destination's
// adjacent region changes (at once).
class PathFinderEntityDst : public PathFinderDst {
 public:
  // Both entities must be alive.
  PathFinderEntityDst(AStarPathFinder& pathFinder, const std::weak_ptr<om::Entity>& source,
                      const std::weak_ptr<om::Entity>& target, const ChangedCallback& changed);
  ~PathFinderEntityDst() override;

  void Start() override;
  bool IsValid() const override { return !dstEntity_.expired(); }
  bool IsEmpty() const override { return worldRegion_.IsEmpty(); }
  int32_t GetEntityId() const override { return entityId_; }
  std::shared_ptr<om::Entity> GetEntity() const override { return dstEntity_.lock(); }
  void EncodeDebugShapes(protocol::shapelist* shapes, const csg::Color4& color) const override;
  const csg::Region3& GetWorldSpaceAdjacentRegion() const override { return worldRegion_; }
  const csg::Cube3& GetWorldSpaceAdjacentBounds() const override { return worldBounds_; }
  std::string GetDescription(const csg::Point3& from) const override;
  // False as well when the target is gone.
  bool GetPointOfInterest(const csg::Point3& adjacent, csg::Point3& poi) const override;

 private:
  void UpdateWorldSpaceRegion();
  void OnChanged(const char* reason);

  int32_t entityId_;
  std::weak_ptr<om::Entity> srcEntity_;
  std::weak_ptr<om::Entity> dstEntity_;
  std::shared_ptr<om::DeepRegion3Guard> adjacentTrace_;
  csg::Region3 worldRegion_;
  csg::Cube3 worldBounds_;
  std::shared_ptr<dm::Trace> transformTrace_;
};

// A fixed place in world coordinates; its standable part is taken once.
class PathFinderRegionDst : public PathFinderDst {
 public:
  PathFinderRegionDst(AStarPathFinder& pathFinder, const std::weak_ptr<om::Entity>& source,
                      const csg::Region3& region, const ChangedCallback& changed);

  void Start() override;
  bool IsValid() const override { return true; }
  bool IsEmpty() const override { return worldRegion_.IsEmpty(); }
  int32_t GetEntityId() const override { return 0; }
  std::shared_ptr<om::Entity> GetEntity() const override { return nullptr; }
  void EncodeDebugShapes(protocol::shapelist* shapes, const csg::Color4& color) const override;
  const csg::Region3& GetWorldSpaceAdjacentRegion() const override { return worldRegion_; }
  const csg::Cube3& GetWorldSpaceAdjacentBounds() const override { return worldBounds_; }
  std::string GetDescription(const csg::Point3& from) const override;
  bool GetPointOfInterest(const csg::Point3& adjacent, csg::Point3& poi) const override;

 private:
  std::weak_ptr<om::Entity> srcEntity_;
  csg::Region3 region_;
  csg::Region3 worldRegion_;
  csg::Cube3 worldBounds_;
};

}  // namespace veldrin::simulation
