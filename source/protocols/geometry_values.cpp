#include "protocols/geometry_values.h"

namespace veldrin::protocol {

template <typename S, int D>
void SaveValue(const csg::Point<S, D>& value, typename GeometryMessages<S, D>::Point* message) {
  message->set_x(value.x);
  if constexpr (D >= 2) message->set_y(value.y);
  if constexpr (D >= 3) message->set_z(value.z);
}

template <typename S, int D>
void LoadValue(const typename GeometryMessages<S, D>::Point& message, csg::Point<S, D>& value) {
  value.x = message.x();
  if constexpr (D >= 2) value.y = message.y();
  if constexpr (D >= 3) value.z = message.z();
}

template <typename S, int D>
void SaveValue(const csg::Cube<S, D>& value, typename GeometryMessages<S, D>::Cube* message) {
  SaveValue(value.min, message->mutable_min());
  SaveValue(value.max, message->mutable_max());
  message->set_tag(value.tag);
}

template <typename S, int D>
void LoadValue(const typename GeometryMessages<S, D>::Cube& message, csg::Cube<S, D>& value) {
  LoadValue(message.min(), value.min);
  LoadValue(message.max(), value.max);
  value.tag = message.tag();
}

template <typename S, int D>
void SaveValue(const csg::Region<S, D>& value, typename GeometryMessages<S, D>::Region* message) {
  message->mutable_cubes()->Reserve(int(value.GetContents().size()));
  for (const csg::Cube<S, D>& cube : value.GetContents()) SaveValue(cube, message->add_cubes());
}

template <typename S, int D>
void LoadValue(const typename GeometryMessages<S, D>::Region& message, csg::Region<S, D>& value) {
  value.ClearForLoad();
  for (const auto& cubeMessage : message.cubes()) {
    csg::Cube<S, D> cube;
    LoadValue(cubeMessage, cube);
    value.AppendForLoad(cube);
  }
}

void SaveValue(const csg::Ray3& value, ray3f* message) {
  SaveValue(value.origin, message->mutable_origin());
  SaveValue(value.direction, message->mutable_direction());
}

void LoadValue(const ray3f& message, csg::Ray3& value) {
  // Member by member: the ray's own assignment would normalise.
  LoadValue(message.origin(), value.origin);
  LoadValue(message.direction(), value.direction);
}

void SaveValue(const csg::Color3& value, color* message) {
  message->set_r(value.r);
  message->set_g(value.g);
  message->set_b(value.b);
}

void LoadValue(const color& message, csg::Color3& value) {
  value.r = static_cast<uint8_t>(message.r());
  value.g = static_cast<uint8_t>(message.g());
  value.b = static_cast<uint8_t>(message.b());
}

void SaveValue(const csg::Color4& value, color* message) {
  message->set_r(value.r);
  message->set_g(value.g);
  message->set_b(value.b);
  message->set_a(value.a);
}

void LoadValue(const color& message, csg::Color4& value) {
  value.r = static_cast<uint8_t>(message.r());
  value.g = static_cast<uint8_t>(message.g());
  value.b = static_cast<uint8_t>(message.b());
  value.a = static_cast<uint8_t>(message.a());
}

void SaveValue(const csg::Quaternion& value, quaternion* message) {
  message->set_x(value.x);
  message->set_y(value.y);
  message->set_z(value.z);
  message->set_w(value.w);
}

void LoadValue(const quaternion& message, csg::Quaternion& value) {
  value.w = message.w();
  value.x = message.x();
  value.y = message.y();
  value.z = message.z();
}

void SaveValue(const csg::Transform& value, transform* message) {
  SaveValue(value.position, message->mutable_position());
  SaveValue(value.orientation, message->mutable_orientation());
  SaveValue(value.scale, message->mutable_scale());
}

void LoadValue(const transform& message, csg::Transform& value) {
  LoadValue(message.position(), value.position);
  LoadValue(message.orientation(), value.orientation);
  if (message.has_scale()) {
    LoadValue(message.scale(), value.scale);
  } else {
    value.scale = csg::Point3(1, 1, 1);
  }
}

#define VELDRIN_CSG_INSTANCE(S, D)                                                          \
  template void SaveValue<S, D>(const csg::Point<S, D>&, GeometryMessages<S, D>::Point*);   \
  template void LoadValue<S, D>(const GeometryMessages<S, D>::Point&, csg::Point<S, D>&);   \
  template void SaveValue<S, D>(const csg::Cube<S, D>&, GeometryMessages<S, D>::Cube*);     \
  template void LoadValue<S, D>(const GeometryMessages<S, D>::Cube&, csg::Cube<S, D>&);     \
  template void SaveValue<S, D>(const csg::Region<S, D>&, GeometryMessages<S, D>::Region*); \
  template void LoadValue<S, D>(const GeometryMessages<S, D>::Region&, csg::Region<S, D>&);
#include "csg/instances.def"

}  // namespace veldrin::protocol
