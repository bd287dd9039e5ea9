#pragma once

#include <string>
#include <vector>

#include "core/static_string.h"
#include "csg/point.h"
#include "csg/transform.h"
#include "dm/boxed.h"
#include "dm/record.h"
#include "dm/region_boxes.h"
#include "dm/store.h"

namespace veldrin::om::testing {

// The boxes of record fields, named for use inside test macros.
using IntBox = dm::Boxed<int, 5>;
using FloatBox = dm::Boxed<float, 5>;
using BoolBox = dm::Boxed<bool, 5>;
using StringBox = dm::Boxed<std::string, 5>;
using TransformBox = dm::Boxed<csg::Transform, 5>;
using PointBox = dm::Boxed<csg::Point3, 5>;
using RegionRefBox = dm::Boxed<dm::SharedRegion3Box, 5>;

// A record's field object by its saved name, as the class F; null when the
// record has no such field.
template <typename F>
F* FieldOf(const dm::Record& record, const char* name) {
  const core::StaticString wanted(name);
  for (const dm::Record::Field& field : record.GetFields()) {
    if (field.name == wanted)
      return dynamic_cast<F*>(record.GetStore().FetchStaticObject(field.id));
  }
  return nullptr;
}

inline std::vector<std::string> FieldNames(const dm::Record& record) {
  std::vector<std::string> names;
  for (const dm::Record::Field& field : record.GetFields()) names.emplace_back(field.name.c_str());
  return names;
}

}  // namespace veldrin::om::testing
