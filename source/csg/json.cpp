/*
 * Converts the geometry values to JSON nodes and back, one Convert specialisation per type. The
 * larger shapes are built from the smaller: regions go through boxes, boxes and rays through
 * points, transforms through a point and a quaternion, so a change to the point format reaches
 * nearly all of them. Colours travel as strings.
 */
#include "csg/json.h"

#include <stdexcept>

namespace veldrin::json {

namespace {

// Indexed by axis, so it serves up to three dimensions.
constexpr const char* kAxisNames[] = {"x", "y", "z"};

// Looks the name up first, so that an absent field raises the caller's message; a field that is
// present but of the wrong kind is left to Get.
template <typename T>
T Required(const Node& node, const char* name, const char* malformed) {
  if (node.FindPath(name) == node.end()) throw std::invalid_argument(malformed);
  return node.Get<T>(name);
}

}  // namespace

template <typename S, int D>
csg::Point<S, D> Convert<csg::Point<S, D>>::As(const Node& node) {
  csg::Point<S, D> p;
  for (int i = 0; i < D; ++i) p[i] = Required<S>(node, kAxisNames[i], "malformated Point in json");
  return p;
}

template <typename S, int D>
Node Convert<csg::Point<S, D>>::Encode(const csg::Point<S, D>& value) {
  Node node;
  for (int i = 0; i < D; ++i) node.Set<S>(kAxisNames[i], value[i]);
  return node;
}

template <typename S, int D>
csg::Cube<S, D> Convert<csg::Cube<S, D>>::As(const Node& node) {
  csg::Cube<S, D> c;
  // The corners are read as they stand: nothing here orders min and max or checks for an empty
  // box.
  c.min = node.Get<csg::Point<S, D>>("min");
  c.max = node.Get<csg::Point<S, D>>("max");
  const Node::const_iterator tag = node.FindPath("tag");
  if (tag != node.end()) c.tag = tag->As<int>(0);
  return c;
}

template <typename S, int D>
Node Convert<csg::Cube<S, D>>::Encode(const csg::Cube<S, D>& value) {
  Node node;
  node.Set("min", value.min);
  node.Set("max", value.max);
  // Tag 0 is left out, and As leaves the tag at its default when the field is absent, which keeps
  // the common case short.
  if (value.tag != 0) node.Set<int>("tag", value.tag);
  return node;
}

template <typename S, int D>
csg::Region<S, D> Convert<csg::Region<S, D>>::As(const Node& node) {
  csg::Region<S, D> region;
  for (const Node& child : node) region.AddUnique(child.As<csg::Cube<S, D>>());
  return region;
}

template <typename S, int D>
Node Convert<csg::Region<S, D>>::Encode(const csg::Region<S, D>& value) {
  // Made an array from the start, so that a region without boxes is written as an empty array.
  Node node(JSON_ARRAY);
  for (const csg::Cube<S, D>& c : value.GetContents()) node.Add(c);
  return node;
}

csg::Quaternion Convert<csg::Quaternion>::As(const Node& node) {
  constexpr const char* kMalformed = "malformated Quaternion in json";
  csg::Quaternion q;
  // Reading through float rounds the value: 0.1 arrives as about 0.1000000015, and Encode then
  // writes that as a double.
  q.w = Required<float>(node, "w", kMalformed);
  q.x = Required<float>(node, "x", kMalformed);
  q.y = Required<float>(node, "y", kMalformed);
  q.z = Required<float>(node, "z", kMalformed);
  return q;
}

Node Convert<csg::Quaternion>::Encode(const csg::Quaternion& value) {
  Node node;
  node.Set<double>("w", value.w);
  node.Set<double>("x", value.x);
  node.Set<double>("y", value.y);
  node.Set<double>("z", value.z);
  return node;
}

csg::Ray3 Convert<csg::Ray3>::As(const Node& node) {
  csg::Ray3 ray;
  // Stored as read: the members, not Set, which would normalise.
  ray.origin = node.Get<csg::Point<double, 3>>("origin");
  ray.direction = node.Get<csg::Point<double, 3>>("direction");
  return ray;
}

Node Convert<csg::Ray3>::Encode(const csg::Ray3& value) {
  Node node;
  node.Set("origin", value.origin);
  node.Set("direction", value.direction);
  return node;
}

csg::Transform Convert<csg::Transform>::As(const Node& node) {
  csg::Transform t;
  t.position = node.Get<csg::Point<double, 3>>("position");
  t.orientation = node.Get<csg::Quaternion>("orientation");
  return t;
}

Node Convert<csg::Transform>::Encode(const csg::Transform& value) {
  Node node;
  node.Set("position", value.position);
  node.Set("orientation", value.orientation);
  return node;
}

csg::Color3 Convert<csg::Color3>::As(const Node& node) {
  // The node must hold text; what counts as a valid colour is decided by FromString alone.
  return csg::Color3::FromString(node.As<std::string>());
}

Node Convert<csg::Color3>::Encode(const csg::Color3& value) {
  return Convert<std::string>::Encode(value.ToString());
}

csg::Color4 Convert<csg::Color4>::As(const Node& node) {
  return csg::Color4::FromString(node.As<std::string>());
}

Node Convert<csg::Color4>::Encode(const csg::Color4& value) {
  return Convert<std::string>::Encode(value.ToString());
}

// Instantiates the templated converters for each pair listed in instances.def, the same list the
// header's extern declarations use, so the two stay in step.
#define VELDRIN_CSG_INSTANCE(S, D)           \
  template struct Convert<csg::Point<S, D>>; \
  template struct Convert<csg::Cube<S, D>>;  \
  template struct Convert<csg::Region<S, D>>;
#include "csg/instances.def"

}  // namespace veldrin::json
