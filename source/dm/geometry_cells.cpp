// The cells of points, boxes, regions, transforms and colours: each is the
// geometry message of its type, converted as the protocols convert it
// everywhere. Regions travel box by box exactly as they stand.
#include <string>

#include "core/exception.h"
#include "dm/value_cells.h"
#include "protocols/geometry_values.h"
#include "protocols/store.pb.h"

namespace veldrin::dm {

namespace {

// An absent extension reads as the default value; a present one must be
// complete, or the cell was damaged on its way.
template <typename Extension>
const auto& CompleteExtension(const Protocol::Value& cell, const Extension& extension) {
  const auto& message = cell.GetExtension(extension);
  if (cell.HasExtension(extension) && !message.IsInitialized()) {
    throw core::Exception("incomplete " + message.GetTypeName() + " value cell: missing " +
                          message.InitializationErrorString());
  }
  return message;
}

}  // namespace

#define VELDRIN_DM_GEOMETRY_CELL(T, extension)                                            \
  void SaveImpl<T>::SaveValue(const Store&, int, Protocol::Value* cell, const T& value) { \
    protocol::SaveValue(value, cell->MutableExtension(extension));                        \
  }                                                                                       \
  void LoadImpl<T>::LoadValue(const Store&, int, const Protocol::Value& cell, T& value) { \
    protocol::LoadValue(CompleteExtension(cell, extension), value);                       \
  }

VELDRIN_DM_GEOMETRY_CELL(csg::Point3i, Protocol::point3i)
VELDRIN_DM_GEOMETRY_CELL(csg::Point2, Protocol::point2f)
VELDRIN_DM_GEOMETRY_CELL(csg::Point3, Protocol::point3f)
VELDRIN_DM_GEOMETRY_CELL(csg::Cube3i, Protocol::cube3i)
VELDRIN_DM_GEOMETRY_CELL(csg::Cube3, Protocol::cube3f)
VELDRIN_DM_GEOMETRY_CELL(csg::Region1i, Protocol::region1i)
VELDRIN_DM_GEOMETRY_CELL(csg::Region1, Protocol::region1f)
VELDRIN_DM_GEOMETRY_CELL(csg::Region2i, Protocol::region2i)
VELDRIN_DM_GEOMETRY_CELL(csg::Region3i, Protocol::region3i)
VELDRIN_DM_GEOMETRY_CELL(csg::Region2, Protocol::region2f)
VELDRIN_DM_GEOMETRY_CELL(csg::Region3, Protocol::region3f)
VELDRIN_DM_GEOMETRY_CELL(csg::Transform, Protocol::transform)
VELDRIN_DM_GEOMETRY_CELL(csg::Color3, Protocol::color)
VELDRIN_DM_GEOMETRY_CELL(csg::Color4, Protocol::color)

#undef VELDRIN_DM_GEOMETRY_CELL

}  // namespace veldrin::dm
