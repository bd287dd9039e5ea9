#pragma once

#include <memory>
#include <tuple>

#include "dm/boxed.h"
#include "dm/region_boxes.h"
#include "om/components/component.h"
#include "om/components/record_class.h"

namespace veldrin::om {

// The places from which an entity can be reached.
class Destination : public RecordClass<Destination, Component> {
 public:
  // FRONT 1, LEFT 4, BACK 8 and RIGHT 16.
  static constexpr int kAllEdges = 29;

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
  dm::Boxed<int, 5> adjacencyFlags_;
  dm::Boxed<dm::SharedRegion3Box, 5> adjacent_;
  dm::Boxed<bool, 5> autoUpdateAdjacent_;
  dm::Boxed<dm::SharedRegion3Box, 5> region_;
  dm::Boxed<dm::SharedRegion3Box, 5> reserved_;
};

}  // namespace veldrin::om
