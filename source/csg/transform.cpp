#include "csg/transform.h"

#include <ostream>

#include "csg/matrix4.h"
#include "csg/util.h"
#include "protocols/veldrin.pb.h"

namespace veldrin::csg {

Matrix4& Transform::GetMatrix(Matrix4& matrix) const {
  matrix = Matrix4(orientation);
  matrix.SetTranslation(position);
  matrix.Scale(scale);
  return matrix;
}

namespace {

Point<double, 3> Load(const protocol::point3f& p) {
  return Point<double, 3>(p.x(), p.y(), p.z());
}

void Save(const Point<double, 3>& p, protocol::point3f* message) {
  message->set_x(p.x);
  message->set_y(p.y);
  message->set_z(p.z);
}

}  // namespace

void Transform::LoadValue(const protocol::transform& message) {
  position = Load(message.position());
  orientation.LoadValue(message.orientation());
  scale = message.has_scale() ? Load(message.scale()) : Point<double, 3>(1, 1, 1);
}

void Transform::SaveValue(protocol::transform* message) const {
  Save(position, message->mutable_position());
  orientation.SaveValue(message->mutable_orientation());
  Save(scale, message->mutable_scale());
}

Transform Interpolate(const Transform& a, const Transform& b, double t) {
  Transform result;
  result.position = Interpolate(a.position, b.position, t);
  result.orientation.slerp(a.orientation, b.orientation, t);
  result.scale = Interpolate(a.scale, b.scale, t);
  return result;
}

std::ostream& operator<<(std::ostream& out, const Transform& transform) {
  return out << "(position: " << transform.position
             << " orientation: " << transform.orientation << ")";
}

}  // namespace veldrin::csg
