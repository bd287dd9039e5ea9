#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <tuple>

#include "csg/point.h"
#include "dm/boxed.h"
#include "dm/region_boxes.h"
#include "om/components/component.h"
#include "om/components/record_class.h"
#include "om/deep_region_guard.h"

namespace veldrin::om {

// The places from which an entity can be reached: its region less the
// reserved part, and the adjacent cells, which it can derive and keep up
// to date itself (auto update). Regions are in the entity's local frame.
//
// Regions from a definition are shared by every entity of that uri and
// never traced (they never change). A shared adjacent region is copied
// before this entity's reservation or flags would change it.
class Destination : public RecordClass<Destination, Component> {
 public:
  // FRONT 1, LEFT 4, BACK 8 and RIGHT 16.
  static constexpr int kAllEdges = 29;

  void LoadFromJson(const json::Node& node) override;
  void FinishLoadFromJson() override;
  void RefreshFromJson(const json::Node& node) override;
  void GetDebugJson(json::Node& node) const override;

  int GetAdjacencyFlags() const { return *adjacencyFlags_; }
  const dm::SharedRegion3Box& GetAdjacent() const { return *adjacent_; }
  bool GetAutoUpdateAdjacent() const { return *autoUpdateAdjacent_; }
  const dm::SharedRegion3Box& GetRegion() const { return *region_; }
  const dm::SharedRegion3Box& GetReserved() const { return *reserved_; }

  Destination& SetAdjacencyFlags(int flags);
  // Turns auto update off.
  Destination& SetAdjacent(const dm::SharedRegion3Box& adjacent);
  Destination& SetAutoUpdateAdjacent(bool autoUpdate);
  // Plain assignments; running guards react to them.
  void SetRegion(const dm::SharedRegion3Box& region) { region_ = region; }
  void SetReserved(const dm::SharedRegion3Box& reserved) { reserved_ = reserved; }

  std::shared_ptr<DeepRegion3Guard> TraceRegion(const char* reason, int category);
  std::shared_ptr<DeepRegion3Guard> TraceReserved(const char* reason, int category);
  std::shared_ptr<DeepRegion3Guard> TraceAdjacent(const char* reason, int category);
  std::shared_ptr<dm::BoxedTrace<dm::Boxed<int, 5>>> TraceAdjacencyFlags(const char* reason,
                                                                         int category);
  std::shared_ptr<dm::BoxedTrace<dm::Boxed<bool, 5>>> TraceAutoUpdateAdjacent(const char* reason,
                                                                              int category);

  // The point of region - reserved closest to `query`; a query inside it
  // moves to the first horizontal neighbour inside it. False when nothing
  // is left; std::logic_error without a region.
  bool GetPointOfInterest(const csg::Point3& query, csg::Point3& result) const;

  // Whether the guards of auto update run (they do not on a shared region).
  bool IsTracingRegion() const { return regionGuard_ != nullptr; }

  static constexpr const char* kClassName = "destination";
  static constexpr int kObjectType = 1019;
  static constexpr const char* kMemoryKey = "Destination";
  static auto Fields() {
    return std::make_tuple(
        FieldRow("adjacency_flags", &Destination::adjacencyFlags_, kAllEdges),
        FieldRow("adjacent", &Destination::adjacent_),
        FieldRow("auto_update_adjacent", &Destination::autoUpdateAdjacent_, false),
        FieldRow("region", &Destination::region_), FieldRow("reserved", &Destination::reserved_));
  }

 private:
  void LoadRegionsFromJson(const json::Node& node);
  void UpdateDerivedValues();
  void UpdateAdjacent();
  void ComputeIntoAdjacent();
  csg::Region3 ComputeAdjacent(const csg::Region3& source) const;
  // The adjacent box registered for this entity's uri, or null.
  dm::SharedRegion3Box FetchSharedAdjacent();
  std::string SharedName(const char* suffix) const;

  dm::Boxed<int, 5> adjacencyFlags_;
  dm::Boxed<dm::SharedRegion3Box, 5> adjacent_;
  dm::Boxed<bool, 5> autoUpdateAdjacent_;
  dm::Boxed<dm::SharedRegion3Box, 5> region_;
  dm::Boxed<dm::SharedRegion3Box, 5> reserved_;
  std::shared_ptr<DeepRegion3Guard> regionGuard_;
  std::shared_ptr<DeepRegion3Guard> reservedGuard_;
  bool updating_ = false;
  [[no_unique_address]] DestructionLine<Destination> destructionLine_;
};

std::ostream& operator<<(std::ostream& out, const Destination& destination);

}  // namespace veldrin::om
