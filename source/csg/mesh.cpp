#include "csg/mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <iomanip>
#include <limits>
#include <unordered_set>

#include "core/config.h"
#include "core/log.h"
#include "csg/region_tools.h"

namespace veldrin::csg {

namespace {

constexpr size_t kReserve = 5000;

uint64_t Fnv1a(float value) {
  if (value == 0.0f) value = 0.0f;  // one key for both zeros
  unsigned char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return hash;
}

const float* Floats(const CsgVoxelVertex& v) { return &v.location.x; }

std::ostream& operator<<(std::ostream& out, const CsgVoxelVertex::Float3& f) {
  return out << Point<double, 3>(f.x, f.y, f.z);
}

// The group a log line shows for one corner of a triangle.
struct Corner {
  size_t position;
  uint32_t vertex;
  const CsgVoxelVertex& v;
};

std::ostream& operator<<(std::ostream& out, const Corner& c) {
  return out << "(ii:" << c.position << " vi:" << c.vertex << " pt:" << c.v.location
             << " n:" << c.v.normal << ")";
}

// The vertex table's own hash keeps the equal-as-floats rule (zeros of
// either sign alike) but not the exclusive or of the named hash, whose
// equal fields cancel (normals (0, 1, 0) and (0, 0, 1) hash alike). Each
// field is weighted by its own odd multiplier and the sum mixed once:
// the products are independent of each other, and the corners of one face
// share the part that comes from the fields after the location.
constexpr uint64_t kFieldWeights[11] = {
    0xD1A6E55E9B9B1325ull, 0x566BF9D7C55A45F9ull, 0xCF0C26EF4243ED53ull, 0x5D96CF7F265BEDA9ull,
    0xC1D77CFFB7DECC0Dull, 0x5E6A0A2EDD70E34Dull, 0x0463513755AC0ECDull, 0xB37523A53B4A3EE3ull,
    0x4DE45321AD915A37ull, 0x9823BEB1E6BA3AD7ull, 0xDD4EABBD1FCFB981ull};

uint64_t FieldBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return (bits << 1) == 0 ? 0 : bits;  // -0 as +0
}

// Bone index, normal and colour.
inline uint64_t AttributeSum(const CsgVoxelVertex& v) {
  const float* f = Floats(v);
  uint64_t sum = 0;
  for (int i = 3; i < 11; ++i) sum += FieldBits(f[i]) * kFieldWeights[i];
  return sum;
}

inline uint32_t TableHash(uint64_t attributes, const CsgVoxelVertex::Float3& location) {
  return detail::MixHash(attributes + FieldBits(location.x) * kFieldWeights[0] +
                         FieldBits(location.y) * kFieldWeights[1] +
                         FieldBits(location.z) * kFieldWeights[2]);
}

// For the table of one plane, the same weighted sum mixed more cheaply:
// one shift breaks up the sum's even steps across a grid, one product
// spreads it into the high half.
inline uint32_t PlaneHash(uint64_t sum) {
  sum ^= sum >> 29;
  sum *= 0xBF58476D1CE4E5B9ull;
  return static_cast<uint32_t>(sum >> 32);
}

std::deque<std::shared_ptr<Mesh>>& Pool() {
  static std::deque<std::shared_ptr<Mesh>> pool;
  return pool;
}

}  // namespace

CsgVoxelVertex::CsgVoxelVertex(const Point<double, 3>& l, float bone, const Point<double, 3>& n,
                               const Point<double, 4>& c)
    : location{float(l.x), float(l.y), float(l.z)},
      boneIndex(bone),
      normal{float(n.x), float(n.y), float(n.z)},
      color{float(c.x), float(c.y), float(c.z), float(c.w)} {}

CsgVoxelVertex::CsgVoxelVertex(const Point<double, 3>& l, const Point<double, 3>& n,
                               const Color3& c)
    : CsgVoxelVertex(l, 0.0f, n, Point<double, 4>(c.r / 255.0, c.g / 255.0, c.b / 255.0, 1.0)) {}

CsgVoxelVertex::CsgVoxelVertex(const Point<double, 3>& l, const Point<double, 3>& n,
                               const Color4& c)
    : CsgVoxelVertex(l, 0.0f, n,
                     Point<double, 4>(c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0)) {}

Point<double, 3> CsgVoxelVertex::GetLocation() const {
  return Point<double, 3>(location.x, location.y, location.z);
}

Point<double, 3> CsgVoxelVertex::GetNormal() const {
  return Point<double, 3>(normal.x, normal.y, normal.z);
}

Color4 CsgVoxelVertex::GetColor() const {
  auto channel = [](float f) {
    return static_cast<uint8_t>(detail::SaturateToInt64(f * 255.0) & 0xFF);
  };
  return Color4(channel(color.r), channel(color.g), channel(color.b), channel(color.a));
}

bool CsgVoxelVertex::operator==(const CsgVoxelVertex& o) const {
  const float* a = Floats(*this);
  const float* b = Floats(o);
  for (int i = 0; i < 11; ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

std::size_t CsgVoxelVertexHash::operator()(const CsgVoxelVertex& v) const {
  const float* f = Floats(v);
  uint64_t hash = 0;
  for (int i = 0; i < 11; ++i) hash ^= Fnv1a(f[i]);
  return hash;
}

Mesh::Mesh() {
  _vertexIndex.Reset(kReserve);
  Clear();
}

void Mesh::Clear() {
  _useOverrideColor = false;
  _overrideColor = Color4(0, 0, 0, 255);
  _colorMap = nullptr;
  _offset = Point<double, 3>(-0.5, 0, -0.5);
  _finalized = false;
  _duplicates = 0;
  // A mesh rebuilt to the same size (a pooled one, a tile meshed again)
  // keeps its table; one that grew past the reserve gives the slots back
  // on the next clear after a smaller build. A mesh made of whole planes
  // alone never filled it.
  if (_vertexIndex.size() != 0) _vertexIndex.Reset(std::max(kReserve, _vertices.size()));
  _indexed = 0;
  _checkedIndices = 0;
  _ownPlanes = true;
  _planeKeys.clear();
  // Vertex ids start again: no slot may look like one of this build's.
  std::fill(_planeSlots.begin(), _planeSlots.end(), 0);
  _vertices.clear();
  _indices.clear();
  if (_vertices.capacity() < kReserve) _vertices.reserve(kReserve);
  if (_indices.capacity() < kReserve) _indices.reserve(kReserve);
  _bounds = Cube<double, 3>();
}

Mesh& Mesh::SetOverrideColor(const Color4& color) {
  _overrideColor = color;
  _useOverrideColor = true;
  return *this;
}

Mesh& Mesh::SetColorMap(const ColorMap* colorMap) {
  _colorMap = colorMap;
  return *this;
}

Mesh& Mesh::SetOffset(const Point<double, 3>& offset) {
  _offset = offset;
  return *this;
}

uint32_t Mesh::AddVertex(const CsgVoxelVertex& vertex) {
  // A vertex holding a NaN equals nothing, itself included: it is never
  // reused, and the table (which needs keys equal to themselves) skips it.
  IndexPlaneVertices();
  return AddHashedVertex(vertex, vertex == vertex,
                         TableHash(AttributeSum(vertex), vertex.location));
}

uint32_t Mesh::AddHashedVertex(const CsgVoxelVertex& vertex, bool reusable, uint32_t hash) {
  _finalized = false;
  const uint32_t index = static_cast<uint32_t>(_vertices.size());
  if (reusable) {
    // Neither side holds a NaN here, so equal bytes are equal floats; only
    // other bytes need the float compare (zeros of opposite signs).
    const uint32_t found = _vertexIndex.FindOrInsert(hash, index, [&](uint32_t i) {
      return std::memcmp(&_vertices[i], &vertex, sizeof vertex) == 0 || _vertices[i] == vertex;
    });
    if (found != index) {
      ++_duplicates;
      return found;
    }
  }
  _vertices.push_back(vertex);
  _indexed = _vertices.size();
  return index;
}

// A corner equals only corners with the same normal, bone and location. All
// corners of a plane share the location on its normal axis, and a normal
// that is not zero names that axis; so when no earlier whole plane had the
// same four, the plane's corners can only meet each other.
bool Mesh::TakeOwnPlane(const Point<double, 3>& normal, int axis, int x, int y, double depth,
                        uint32_t boneIndex, size_t rects) {
  if (!_ownPlanes) return false;
  if (axis < 0 || x < 0 || y < 0 || axis > 2 || x > 2 || y > 2 || axis == x || axis == y || x == y)
    return false;
  const float n = static_cast<float>(normal[axis]);
  if (n == 0 || n != n) return false;
  const float bone = static_cast<float>(boneIndex);
  OwnPlane& p = _plane;
  p.axis = axis;
  p.x = x;
  p.y = y;
  p.factor = BoneFactor(bone);
  // As AddQuad places the corners.
  p.depth = p.factor * depth + _offset[axis];
  const float at = static_cast<float>(p.depth);
  const std::array<uint32_t, 4> key = {
      static_cast<uint32_t>(axis), static_cast<uint32_t>(FieldBits(n)),
      static_cast<uint32_t>(FieldBits(bone)), static_cast<uint32_t>(FieldBits(at))};
  if (!_planeKeys.insert(key).second) return false;
  // As AddRectFace orders the corners.
  const double dir = normal[axis];
  p.swap = (axis == 2 && dir < 0) || (axis != 2 && dir > 0);
  p.depthFloat = at;
  p.reusable = at == at;
  p.first = static_cast<uint32_t>(_vertices.size());
  p.nextIndex = _indices.size();
  const bool checked = _checkedIndices == _indices.size();
  _indices.resize(_indices.size() + 6 * rects);
  if (checked) _checkedIndices = _indices.size();
  const size_t corners = 4 * rects;
  if (_vertices.capacity() < _vertices.size() + corners)
    _vertices.reserve(std::max(_vertices.size() + corners, 2 * _vertices.capacity()));
  if (_planeSlots.size() < 2 * corners) {
    size_t capacity = 16;
    while (capacity < 2 * corners) capacity *= 2;
    _planeSlots.assign(capacity, 0);
  }
  return true;
}

void Mesh::IndexPlaneVertices() {
  _ownPlanes = false;
  // The planes' vertices differ from each other and from the rest: they
  // go in without a look-up.
  for (; _indexed < _vertices.size(); ++_indexed) {
    const CsgVoxelVertex& v = _vertices[_indexed];
    if (v == v)
      _vertexIndex.Insert(TableHash(AttributeSum(v), v.location), static_cast<uint32_t>(_indexed));
  }
}

void Mesh::AddIndex(int index) { _indices.push_back(static_cast<uint32_t>(index)); }

Mesh::FaceAttributes Mesh::MakeFaceAttributes(const Point<double, 3>& normal, const Color4& color,
                                              uint32_t boneIndex) {
  const Point<double, 4> colorFloats(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f,
                                     color.a / 255.0f);
  const float bone = static_cast<float>(boneIndex);
  FaceAttributes face;
  face.factor = BoneFactor(bone);
  face.vertex = CsgVoxelVertex(Point<double, 3>(), bone, normal, colorFloats);
  face.sum = AttributeSum(face.vertex);
  face.reusable = face.vertex == face.vertex;  // no NaN among them
  return face;
}

void Mesh::AddQuad(const Point<double, 3>* const corners[4], const FaceAttributes& face) {
  IndexPlaneVertices();
  // The corners differ only in their location.
  CsgVoxelVertex vertex[4];
  uint32_t hash[4];
  for (int k = 0; k < 4; ++k) {
    const Point<double, 3>& c = *corners[k];
    const Point<double, 3> position(face.factor * c.x + _offset.x, face.factor * c.y + _offset.y,
                                    face.factor * c.z + _offset.z);
    if (k == 0 && _vertices.empty()) _bounds = Cube<double, 3>(position, position, 0);
    // Cube::Grow, in line: it is called for every corner.
    for (int i = 0; i < 3; ++i) {
      if (position[i] < _bounds.min[i]) _bounds.min[i] = position[i];
      if (_bounds.max[i] < position[i]) _bounds.max[i] = position[i];
    }
    vertex[k] = face.vertex;
    vertex[k].location = {float(position.x), float(position.y), float(position.z)};
    hash[k] = TableHash(face.sum, vertex[k].location);
    // The four look-ups land far apart in the table: start them together.
    _vertexIndex.Prefetch(hash[k]);
  }
  uint32_t index[4];
  for (int k = 0; k < 4; ++k) {
    const CsgVoxelVertex::Float3& l = vertex[k].location;
    const bool reusable = face.reusable && l.x == l.x && l.y == l.y && l.z == l.z;
    index[k] = AddHashedVertex(vertex[k], reusable, hash[k]);
  }
  const bool checked = _checkedIndices == _indices.size();
  _indices.insert(_indices.end(), {index[0], index[1], index[2], index[0], index[2], index[3]});
  if (checked) _checkedIndices = _indices.size();
}

void Mesh::AddFace(const Point<double, 3>& p0, const Point<double, 3>& p1,
                   const Point<double, 3>& p2, const Point<double, 3>& p3,
                   const Point<double, 3>& normal, const Color4& color, uint32_t boneIndex) {
  const Point<double, 3>* corners[] = {&p0, &p1, &p2, &p3};
  AddQuad(corners, MakeFaceAttributes(normal, color, boneIndex));
}

void Mesh::AddFace(const Point<double, 3>& p0, const Point<double, 3>& p1,
                   const Point<double, 3>& p2, const Point<double, 3>& p3,
                   const Point<double, 3>& normal, uint32_t boneIndex) {
  AddFace(p0, p1, p2, p3, normal, _overrideColor, boneIndex);
}

Color4 Mesh::GetRectColor(int tag) const {
  Color4 color(static_cast<uint32_t>(tag));
  if (_useOverrideColor) {
    color = _overrideColor;
  } else if (_colorMap) {
    const auto mapped = _colorMap->find(tag);
    if (mapped != _colorMap->end()) color = mapped->second;
  }
  return color;
}

namespace {

template <typename S>
Point<double, 3> PlaneNormal(const PlaneInfo<S, 3>& plane) {
  Point<double, 3> normal;
  normal[plane.normal_coord] = static_cast<double>(plane.normal_dir);
  return normal;
}

}  // namespace

template <typename S>
void Mesh::AddRectFace(const Cube<S, 2>& rect, const PlaneInfo<S, 3>& plane,
                       const FaceAttributes& face) {
  const double dir = static_cast<double>(plane.normal_dir);
  Point<double, 2> c0(rect.min.x, rect.min.y), c2(rect.max.x, rect.max.y);
  if ((plane.normal_coord == 2 && dir < 0) || (plane.normal_coord != 2 && dir > 0))
    std::swap(c0, c2);
  const Point<double, 2> c1(rect.max.x, rect.min.y), c3(rect.min.x, rect.max.y);
  auto lift = [&](const Point<double, 2>& c) {
    Point<double, 3> p;
    p[plane.normal_coord] = static_cast<double>(plane.reduced_coord);
    p[plane.x] = c.x;
    p[plane.y] = c.y;
    return p;
  };
  const Point<double, 3> p0 = lift(c0), p1 = lift(c1), p2 = lift(c2), p3 = lift(c3);
  const Point<double, 3>* corners[] = {&p0, &p1, &p2, &p3};
  AddQuad(corners, face);
}

template <typename S>
void Mesh::AddRect(const Cube<S, 2>& rect, const PlaneInfo<S, 3>& plane, int boneIndex) {
  AddRectFace(rect, plane,
              MakeFaceAttributes(PlaneNormal(plane), GetRectColor(rect.tag),
                                 static_cast<uint32_t>(boneIndex)));
}

template <typename S>
void Mesh::AddOwnPlane(const std::vector<Cube<S, 2>>& rects, const Point<double, 3>& normal,
                       uint32_t boneIndex) {
  // The plane's state in locals: the stores below through vertex and index
  // pointers would otherwise reload it.
  const OwnPlane p = _plane;
  const double offsetU = _offset[p.x], offsetV = _offset[p.y];
  uint64_t* const slots = _planeSlots.data();
  const size_t mask = _planeSlots.size() - 1;
  uint32_t* out = _indices.data() + p.nextIndex;
  // Which place each corner takes: min, (max, min), max, (min, max), the
  // diagonal swapped for faces that look the other way.
  static constexpr int kU[2][4] = {{0, 1, 1, 0}, {1, 1, 0, 0}};
  static constexpr int kV[2][4] = {{0, 0, 1, 1}, {1, 0, 0, 1}};
  const int* const cu = kU[p.swap];
  const int* const cv = kV[p.swap];
  // Triangles 0-1-2 and 0-2-3: where each corner's index goes. Written as
  // they come, not gathered, which would read back stores still in flight.
  static constexpr int kAt[4][2] = {{0, 3}, {1, 1}, {2, 4}, {5, 5}};
  // The first-met extremes on the plane's axes.
  const double inf = std::numeric_limits<double>::infinity();
  double lowU = inf, highU = -inf, lowV = inf, highV = -inf;
  uint32_t duplicates = 0;
  FaceAttributes face;
  bool haveFace = false;
  int faceTag = 0;
  for (const Cube<S, 2>& rect : rects) {
    if (!haveFace || rect.tag != faceTag) {
      face = MakeFaceAttributes(normal, GetRectColor(rect.tag), boneIndex);
      haveFace = true;
      faceTag = rect.tag;
    }
    // Each corner takes one of two places on either axis, placed as
    // AddQuad places them.
    const double u[2] = {p.factor * static_cast<double>(rect.min.x) + offsetU,
                         p.factor * static_cast<double>(rect.max.x) + offsetU};
    const double v[2] = {p.factor * static_cast<double>(rect.min.y) + offsetV,
                         p.factor * static_cast<double>(rect.max.y) + offsetV};
    if (_vertices.empty()) {
      Point<double, 3> position;
      position[p.axis] = p.depth;
      position[p.x] = u[cu[0]];
      position[p.y] = v[cv[0]];
      _bounds = Cube<double, 3>(position, position, 0);
    }
    // Corners 0 and 2 hold both places of either axis, first met in the
    // order all four would meet them.
    for (int k = 0; k < 4; k += 2) {
      if (u[cu[k]] < lowU) lowU = u[cu[k]];
      if (highU < u[cu[k]]) highU = u[cu[k]];
      if (v[cv[k]] < lowV) lowV = v[cv[k]];
      if (highV < v[cv[k]]) highV = v[cv[k]];
    }
    const float uf[2] = {static_cast<float>(u[0]), static_cast<float>(u[1])};
    const float vf[2] = {static_cast<float>(v[0]), static_cast<float>(v[1])};
    const bool reusable = face.reusable && p.reusable;
    const bool uOk[2] = {reusable && uf[0] == uf[0], reusable && uf[1] == uf[1]};
    const bool vOk[2] = {vf[0] == vf[0], vf[1] == vf[1]};
    // The plane's own table: only the two places and the colour vary.
    const uint64_t uh[2] = {FieldBits(uf[0]) * kFieldWeights[0],
                            FieldBits(uf[1]) * kFieldWeights[0]};
    const uint64_t vh[2] = {FieldBits(vf[0]) * kFieldWeights[1],
                            FieldBits(vf[1]) * kFieldWeights[1]};
    const CsgVoxelVertex::Float4 color = face.vertex.color;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const float fu = uf[cu[k]], fv = vf[cv[k]];
      const uint32_t id = static_cast<uint32_t>(_vertices.size());
      if (uOk[cu[k]] && vOk[cv[k]]) {
        const uint32_t hash = PlaneHash(face.sum + uh[cu[k]] + vh[cv[k]]);
        // Slots of earlier planes hold ids below the plane's first: free.
        size_t i = hash & mask;
        uint32_t found = id;
        for (;; i = (i + 1) & mask) {
          const uint64_t slot = slots[i];
          const uint32_t stored = static_cast<uint32_t>(slot);  // id plus one
          if (stored <= p.first) break;
          if (static_cast<uint32_t>(slot >> 32) != hash) continue;
          // The normal, the bone and the depth are the plane's.
          const CsgVoxelVertex& o = _vertices[stored - 1];
          const float* l = &o.location.x;
          if (l[p.x] == fu && l[p.y] == fv && o.color.r == color.r && o.color.g == color.g &&
              o.color.b == color.b && o.color.a == color.a) {
            found = stored - 1;
            break;
          }
        }
        if (found != id) {
          ++duplicates;
          out[kAt[k][0]] = out[kAt[k][1]] = found;
          continue;
        }
        slots[i] = static_cast<uint64_t>(hash) << 32 | (static_cast<uint64_t>(id) + 1);
      }
      _vertices.push_back(face.vertex);
      float* l = &_vertices.back().location.x;
      l[p.axis] = p.depthFloat;
      l[p.x] = fu;
      l[p.y] = fv;
      out[kAt[k][0]] = out[kAt[k][1]] = id;
    }
    out += 6;
  }
  _duplicates += duplicates;
  // Folding each axis's first-met extremes in is what growing by every
  // corner in turn does, NaNs and zeros of either sign included.
  const int axes[3] = {p.x, p.y, p.axis};
  const double low[3] = {lowU, lowV, p.depth};
  const double high[3] = {highU, highV, p.depth};
  for (int i = 0; i < 3; ++i) {
    if (low[i] < _bounds.min[axes[i]]) _bounds.min[axes[i]] = low[i];
    if (_bounds.max[axes[i]] < high[i]) _bounds.max[axes[i]] = high[i];
  }
  _finalized = false;
}

template <typename S>
void Mesh::AddRegion(const Region<S, 2>& region, const PlaneInfo<S, 3>& plane, int boneIndex) {
  const std::vector<Cube<S, 2>>& rects = region.GetContents();
  if (rects.empty()) return;
  // The faces of a plane share their normal, and runs of them their colour.
  const Point<double, 3> normal = PlaneNormal(plane);
  const bool own = TakeOwnPlane(normal, plane.normal_coord, plane.x, plane.y,
                                static_cast<double>(plane.reduced_coord),
                                static_cast<uint32_t>(boneIndex), rects.size());
  if (own) return AddOwnPlane(rects, normal, static_cast<uint32_t>(boneIndex));
  FaceAttributes face;
  bool haveFace = false;
  int faceTag = 0;
  for (const Cube<S, 2>& rect : rects) {
    if (!haveFace || rect.tag != faceTag) {
      face = MakeFaceAttributes(normal, GetRectColor(rect.tag), static_cast<uint32_t>(boneIndex));
      haveFace = true;
      faceTag = rect.tag;
    }
    AddRectFace(rect, plane, face);
  }
}

Mesh::Geometry Mesh::GetGeometry() {
  if (!_finalized) {
    DropBrokenTriangles();
    EliminateTJunctions();
    const size_t count = _vertices.size();
    const float percent = _duplicates * 100.0f / static_cast<float>(count + _duplicates);
    LOG(csg.meshtools, 5) << std::fixed << std::setprecision(2) << percent
                          << "% of _vertices were duplicates (total:" << count << ")";
    _finalized = true;
  }
  return Geometry{_vertices.data(), static_cast<uint32_t>(_vertices.size()), _indices.data(),
                  static_cast<uint32_t>(_indices.size())};
}

// Scripts append indices by hand; a triangle reaching past the vertices, or
// an incomplete one at the end, would have the renderer read out of bounds.
void Mesh::DropBrokenTriangles() {
  const size_t whole = _indices.size() - _indices.size() % 3;
  auto inRange = [&](size_t t) {
    return _indices[t] < _vertices.size() && _indices[t + 1] < _vertices.size() &&
           _indices[t + 2] < _vertices.size();
  };
  // Up to the first broken triangle nothing moves; the faces' own indices
  // need no look.
  size_t t = _checkedIndices - _checkedIndices % 3;
  while (t < whole && inRange(t)) t += 3;
  size_t kept = t;
  for (; t < whole; t += 3) {
    if (!inRange(t)) continue;
    for (size_t k = 0; k < 3; ++k) _indices[kept + k] = _indices[t + k];
    kept += 3;
  }
  _checkedIndices = kept;
  if (kept == _indices.size()) return;
  LOG(csg.meshtools, 1) << "dropped " << (_indices.size() - kept)
                        << " indices of triangles outside the " << _vertices.size() << " vertices";
  _indices.resize(kept);
}

void Mesh::EliminateTJunctions() {
  if (!core::Config::GetInstance().Get<bool>("enable_t_junction_removal", false)) return;
  LOG(csg.meshtools, 7) << "eliminating t-junctions... << (_indices:" << _indices.size()
                        << " _vertices:" << _vertices.size() << ")";
  std::vector<Point<double, 3>> locations;
  std::unordered_set<Point<double, 3>, Point<double, 3>::Hash> seen;
  for (const CsgVoxelVertex& v : _vertices) {
    const Point<double, 3> location = v.GetLocation();
    if (seen.insert(location).second) locations.push_back(location);
  }
  for (const Point<double, 3>& pt : locations) {
    LOG(csg.meshtools, 5) << "checking triangle starting @ " << pt
                          << " (_indices:" << _indices.size() << " _vertices:" << _vertices.size()
                          << ")";
    for (size_t t = 0; t + 2 < _indices.size(); t += 3) TestVertexAgainstTriangle(pt, t);
  }
  LOG(csg.meshtools, 5) << "t-junctions eliminated!";
}

bool Mesh::TestVertexAgainstTriangle(const Point<double, 3>& pt, size_t t) {
  const uint32_t a = _indices[t], b = _indices[t + 1], c = _indices[t + 2];
  LOG(csg.meshtools, 9) << "testing vertex " << pt << " against "
                        << " tri(" << Corner{t, a, _vertices[a]} << ", "
                        << Corner{t + 1, b, _vertices[b]} << ", " << Corner{t + 2, c, _vertices[c]}
                        << ")";
  int edge = -1;
  if (IsTJunction(pt, t, t + 1))
    edge = 0;
  else if (IsTJunction(pt, t + 1, t + 2))
    edge = 1;
  else if (IsTJunction(pt, t + 2, t))
    edge = 2;
  if (edge < 0) return false;
  const uint32_t m = CopyVertexAt(pt, t);
  if (edge == 0) {
    LOG(csg.meshtools, 9) << "splitting edge 0 1";
    SplitTriangle(t, a, m, c, m, b, c);
  } else if (edge == 1) {
    LOG(csg.meshtools, 9) << "splitting edge 1 2";
    SplitTriangle(t, a, m, c, a, b, m);
  } else {
    LOG(csg.meshtools, 9) << "splitting edge 2 0";
    SplitTriangle(t, a, b, m, m, b, c);
  }
  return true;
}

bool Mesh::IsTJunction(const Point<double, 3>& pt, size_t ia, size_t ib) const {
  const CsgVoxelVertex& va = _vertices[_indices[ia]];
  const CsgVoxelVertex& vb = _vertices[_indices[ib]];
  const Point<double, 3> a = va.GetLocation(), b = vb.GetLocation();
  for (int i = 0; i < 3; ++i)
    if (!(std::min(a[i], b[i]) <= pt[i] && pt[i] <= std::max(a[i], b[i]))) return false;
  const double d1 = a.DistanceTo(pt);
  if (d1 == 0) {
    LOG(csg.meshtools, 9) << "edge0 == vertex.  bailing";
    return false;
  }
  const double d2 = b.DistanceTo(pt);
  if (d2 == 0) {
    LOG(csg.meshtools, 9) << "edge1 == vertex.  bailing";
    return false;
  }
  const double d0 = a.DistanceTo(b);
  const double difference = std::fabs(d0 - (d1 + d2));
  const bool found = difference < 0.001;
  LOG(csg.meshtools, 9) << "fabs( d0(" << d0 << ") - (d1(" << d1 << ") + d2(" << d2
                        << ")) ) = " << difference;
  if (found)
    LOG(csg.meshtools, 7) << "found t-junction @ " << pt << " between "
                          << Corner{ia, _indices[ia], va} << " and " << Corner{ib, _indices[ib], vb}
                          << ".";
  return found;
}

uint32_t Mesh::CopyVertexAt(const Point<double, 3>& pt, size_t position) {
  CsgVoxelVertex copy = _vertices[_indices[position]];
  copy.location = {float(pt.x), float(pt.y), float(pt.z)};
  const uint32_t m = AddVertex(copy);
  LOG(csg.meshtools, 9) << "created new vertex (vi:" << m << " pt:" << copy.location
                        << " n:" << copy.normal << ")";
  return m;
}

void Mesh::SplitTriangle(size_t t, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t b0, uint32_t b1,
                         uint32_t b2) {
  _indices[t] = a0;
  _indices[t + 1] = a1;
  _indices[t + 2] = a2;
  _indices.push_back(b0);
  _indices.push_back(b1);
  _indices.push_back(b2);
  const size_t n = _indices.size() - 3;
  LOG(csg.meshtools, 9) << "modified existing triangle "
                        << " tri(" << Corner{t, a0, _vertices[a0]} << ", "
                        << Corner{t + 1, a1, _vertices[a1]} << ", "
                        << Corner{t + 2, a2, _vertices[a2]} << ")";
  LOG(csg.meshtools, 7) << "created new triangle "
                        << " tri(" << Corner{n, b0, _vertices[b0]} << ", "
                        << Corner{n + 1, b1, _vertices[b1]} << ", "
                        << Corner{n + 2, b2, _vertices[b2]} << ")";
}

void RegionToMesh(const Region<int, 3>& region, Mesh& mesh, const Point<double, 3>& offset,
                  bool optimize, int boneIndex) {
  mesh.SetOffset(offset);
  RegionTools<int, 3>().ForEachPlane(
      region, [&](const Region<int, 2>& plane, const PlaneInfo<int, 3>& info) {
        if (!optimize) {
          mesh.AddRegion(plane, info, boneIndex);
          return;
        }
        Region<int, 2> merged = plane;
        merged.ForceOptimizeByMerge("converting region to mesh plane");
        mesh.AddRegion(merged, info, boneIndex);
      });
}

void RegionToMeshesByMaterial(const Region<int, 3>& region, MeshesByMaterial& meshes,
                              const Point<double, 3>& offset,
                              const std::map<Color3, core::StaticString>& materials,
                              const core::StaticString& defaultMaterial, int boneIndex) {
  RegionTools<int, 3>().ForEachPlane(region, [&](const Region<int, 2>& plane,
                                                 const PlaneInfo<int, 3>& info) {
    absl::flat_hash_map<core::StaticString, Region<int, 2>, core::StaticString::Hash> byMaterial;
    for (const Cube<int, 2>& rect : plane.GetContents()) {
      const auto found = materials.find(Color3(static_cast<uint32_t>(rect.tag)));
      const core::StaticString material =
          found == materials.end() ? defaultMaterial : found->second;
      byMaterial[material].AddUnique(rect);
    }
    for (auto& [material, part] : byMaterial) {
      part.ForceOptimizeByMerge("meshing by material");
      std::shared_ptr<Mesh>& mesh = meshes[material];
      if (!mesh) mesh = AcquireMesh();
      mesh->SetOffset(offset);
      mesh->AddRegion(part, info, boneIndex);
    }
  });
}

std::shared_ptr<Mesh> AcquireMesh() {
  auto& pool = Pool();
  if (pool.empty()) return std::make_shared<Mesh>();
  std::shared_ptr<Mesh> mesh = std::move(pool.back());
  pool.pop_back();
  return mesh;
}

PooledMesh::~PooledMesh() {
  // A mesh someone else still holds (a script's Mesh) is not recycled under
  // them; it is simply let go.
  if (!_mesh || _mesh.use_count() != 1) return;
  _mesh->Clear();
  Pool().push_back(std::move(_mesh));
}

template void Mesh::AddRect(const Cube<int, 2>&, const PlaneInfo<int, 3>&, int);
template void Mesh::AddRect(const Cube<double, 2>&, const PlaneInfo<double, 3>&, int);
template void Mesh::AddRegion(const Region<int, 2>&, const PlaneInfo<int, 3>&, int);
template void Mesh::AddRegion(const Region<double, 2>&, const PlaneInfo<double, 3>&, int);

}  // namespace veldrin::csg
