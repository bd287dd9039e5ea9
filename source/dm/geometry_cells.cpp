// The cells of points, boxes, regions, transforms and colours: the geometry messages filled field
// by field. Regions travel box by box exactly as they stand.
#include <string>

#include "core/exception.h"
#include "dm/value_cells.h"
#include "protocols/store.pb.h"

namespace veldrin::dm {

namespace {

template <typename S, int D, typename Message>
void WritePoint(const csg::Point<S, D>& point, Message* message) {
  message->set_x(point.x);
  if constexpr (D >= 2) message->set_y(point.y);
  if constexpr (D >= 3) message->set_z(point.z);
}

template <typename S, int D, typename Message>
void ReadPoint(const Message& message, csg::Point<S, D>& point) {
  point.x = message.x();
  if constexpr (D >= 2) point.y = message.y();
  if constexpr (D >= 3) point.z = message.z();
}

// The tag is always written, 0 too.
template <typename S, int D, typename Message>
void WriteCube(const csg::Cube<S, D>& cube, Message* message) {
  WritePoint(cube.min, message->mutable_min());
  WritePoint(cube.max, message->mutable_max());
  message->set_tag(cube.tag);
}

template <typename S, int D, typename Message>
void ReadCube(const Message& message, csg::Cube<S, D>& cube) {
  ReadPoint(message.min(), cube.min);
  ReadPoint(message.max(), cube.max);
  cube.tag = message.tag();
}

template <typename S, int D, typename Message>
void WriteRegion(const csg::Region<S, D>& region, Message* message) {
  for (const csg::Cube<S, D>& cube : region.GetContents()) WriteCube(cube, message->add_cubes());
}

// The boxes exactly as the message holds them, flat ones too, so that a
// region saved or sent comes back box for box; the churn stays.
template <typename S, int D, typename Message>
void ReadRegion(const Message& message, csg::Region<S, D>& region) {
  region.ClearForLoad();
  for (const auto& cubeMessage : message.cubes()) {
    csg::Cube<S, D> cube;
    ReadCube(cubeMessage, cube);
    region.AppendForLoad(cube);
  }
}

// Values with encoders of their own.
template <typename T, typename Message>
void WriteWithOwnEncoder(const T& value, Message* message) {
  value.SaveValue(message);
}

template <typename T, typename Message>
void ReadWithOwnEncoder(const Message& message, T& value) {
  value.LoadValue(message);
}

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

#define VELDRIN_DM_GEOMETRY_CELL(T, extension, Write, Read)                               \
  void SaveImpl<T>::SaveValue(const Store&, int, Protocol::Value* cell, const T& value) { \
    Write(value, cell->MutableExtension(extension));                                      \
  }                                                                                       \
  void LoadImpl<T>::LoadValue(const Store&, int, const Protocol::Value& cell, T& value) { \
    Read(CompleteExtension(cell, extension), value);                                      \
  }

VELDRIN_DM_GEOMETRY_CELL(csg::Point3i, Protocol::point3i, WritePoint, ReadPoint)
VELDRIN_DM_GEOMETRY_CELL(csg::Point2, Protocol::point2f, WritePoint, ReadPoint)
VELDRIN_DM_GEOMETRY_CELL(csg::Point3, Protocol::point3f, WritePoint, ReadPoint)
VELDRIN_DM_GEOMETRY_CELL(csg::Cube3i, Protocol::cube3i, WriteCube, ReadCube)
VELDRIN_DM_GEOMETRY_CELL(csg::Cube3, Protocol::cube3f, WriteCube, ReadCube)
VELDRIN_DM_GEOMETRY_CELL(csg::Region1i, Protocol::region1i, WriteRegion, ReadRegion)
VELDRIN_DM_GEOMETRY_CELL(csg::Region1, Protocol::region1f, WriteRegion, ReadRegion)
VELDRIN_DM_GEOMETRY_CELL(csg::Region2i, Protocol::region2i, WriteRegion, ReadRegion)
VELDRIN_DM_GEOMETRY_CELL(csg::Region3i, Protocol::region3i, WriteRegion, ReadRegion)
VELDRIN_DM_GEOMETRY_CELL(csg::Region2, Protocol::region2f, WriteRegion, ReadRegion)
VELDRIN_DM_GEOMETRY_CELL(csg::Region3, Protocol::region3f, WriteRegion, ReadRegion)
VELDRIN_DM_GEOMETRY_CELL(csg::Transform, Protocol::transform, WriteWithOwnEncoder,
                         ReadWithOwnEncoder)
VELDRIN_DM_GEOMETRY_CELL(csg::Color3, Protocol::color, WriteWithOwnEncoder, ReadWithOwnEncoder)
VELDRIN_DM_GEOMETRY_CELL(csg::Color4, Protocol::color, WriteWithOwnEncoder, ReadWithOwnEncoder)

#undef VELDRIN_DM_GEOMETRY_CELL

}  // namespace veldrin::dm
