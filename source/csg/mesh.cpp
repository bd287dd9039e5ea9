#include "csg/mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <iomanip>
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

Mesh::Mesh() { Clear(); }

void Mesh::Clear() {
  _useOverrideColor = false;
  _overrideColor = Color4(0, 0, 0, 255);
  _colorMap = nullptr;
  _offset = Point<double, 3>(-0.5, 0, -0.5);
  _finalized = false;
  _duplicates = 0;
  // A mesh rebuilt to the same size (a pooled one, a tile meshed again)
  // keeps its table; one that grew past the reserve gives the slots back
  // on the next clear after a smaller build.
  _vertexIndex.Reset(std::max(kReserve, _vertices.size()));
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
  return index;
}

void Mesh::AddIndex(int index) { _indices.push_back(static_cast<uint32_t>(index)); }

Mesh::FaceAttributes Mesh::MakeFaceAttributes(const Point<double, 3>& normal, const Color4& color,
                                              uint32_t boneIndex) {
  const Point<double, 4> colorFloats(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f,
                                     color.a / 255.0f);
  const float bone = static_cast<float>(boneIndex);
  FaceAttributes face;
  face.factor = 1.0f - bone / 10000.0f;
  face.vertex = CsgVoxelVertex(Point<double, 3>(), bone, normal, colorFloats);
  face.sum = AttributeSum(face.vertex);
  face.reusable = face.vertex == face.vertex;  // no NaN among them
  return face;
}

void Mesh::AddQuad(const Point<double, 3>* const corners[4], const FaceAttributes& face) {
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
  _indices.insert(_indices.end(), {index[0], index[1], index[2], index[0], index[2], index[3]});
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
void Mesh::AddRegion(const Region<S, 2>& region, const PlaneInfo<S, 3>& plane, int boneIndex) {
  // The faces of a plane share their normal, and runs of them their colour.
  const Point<double, 3> normal = PlaneNormal(plane);
  FaceAttributes face;
  bool haveFace = false;
  int faceTag = 0;
  for (const Cube<S, 2>& rect : region.GetContents()) {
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
  // Up to the first broken triangle nothing moves.
  size_t t = 0;
  while (t < whole && inRange(t)) t += 3;
  size_t kept = t;
  for (; t < whole; t += 3) {
    if (!inRange(t)) continue;
    for (size_t k = 0; k < 3; ++k) _indices[kept + k] = _indices[t + k];
    kept += 3;
  }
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
