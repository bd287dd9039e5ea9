#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "core/static_string.h"
#include "csg/color.h"
#include "csg/cube.h"
#include "csg/detail/index_table.h"
#include "csg/point.h"
#include "csg/region.h"

namespace veldrin::csg {

template <typename S, int D>
struct PlaneInfo;

// Eleven floats without gaps, handed to the renderer as they lie.
struct CsgVoxelVertex {
  struct Float3 {
    float x, y, z;
  };
  struct Float4 {
    float r, g, b, a;
  };

  CsgVoxelVertex() = default;
  CsgVoxelVertex(const Point<double, 3>& location, float boneIndex, const Point<double, 3>& normal,
                 const Point<double, 4>& color);
  // The fourth float 0; channels divided by 255 (a Color3 is opaque).
  CsgVoxelVertex(const Point<double, 3>& location, const Point<double, 3>& normal,
                 const Color3& color);
  CsgVoxelVertex(const Point<double, 3>& location, const Point<double, 3>& normal,
                 const Color4& color);
  CsgVoxelVertex(const Point<double, 3>& location, const Point<double, 3>& normal,
                 const Point<double, 4>& color)
      : CsgVoxelVertex(location, 0.0f, normal, color) {}

  Point<double, 3> GetLocation() const;
  Point<double, 3> GetNormal() const;
  Color4 GetColor() const;  // each channel times 255, truncated

  // Float equality field by field: +0 equals -0, NaN equals nothing.
  bool operator==(const CsgVoxelVertex& o) const;
  bool operator!=(const CsgVoxelVertex& o) const { return !(*this == o); }

  Float3 location;  // mesh space: offset and scaled already
  float boneIndex;
  Float3 normal;
  Float4 color;  // channels in [0, 1]
};
static_assert(sizeof(CsgVoxelVertex) == 11 * sizeof(float), "the renderer reads 11 floats");

// FNV-1a of each float's bytes (zeros of either sign as +0), combined by
// exclusive or.
struct CsgVoxelVertexHash {
  std::size_t operator()(const CsgVoxelVertex& v) const;
};

// An indexed triangle mesh built from quads, with de-duplicated vertices.
class Mesh {
 public:
  struct Geometry {
    const CsgVoxelVertex* vertices;
    uint32_t vertexCount;
    const uint32_t* indices;
    uint32_t indexCount;
  };
  using ColorMap = std::unordered_map<int, Color4>;

  Mesh();
  void Clear();

  Mesh& SetOverrideColor(const Color4& color);
  // The palette is not owned; it must outlive the faces added with it.
  Mesh& SetColorMap(const ColorMap* colorMap);
  Mesh& SetOffset(const Point<double, 3>& offset);
  bool IsEmpty() const { return _vertices.empty(); }

  uint32_t AddVertex(const CsgVoxelVertex& vertex);
  // Not checked against the vertex count here; GetGeometry drops triangles
  // that reach past it.
  void AddIndex(int index);
  // Two triangles, 0-1-2 and 0-2-3. The corners are scaled by
  // 1 - bone / 10000 about the origin, then offset.
  void AddFace(const Point<double, 3>& p0, const Point<double, 3>& p1, const Point<double, 3>& p2,
               const Point<double, 3>& p3, const Point<double, 3>& normal, const Color4& color,
               uint32_t boneIndex);
  void AddFace(const Point<double, 3>& p0, const Point<double, 3>& p1, const Point<double, 3>& p2,
               const Point<double, 3>& p3, const Point<double, 3>& normal, uint32_t boneIndex);
  // One quad, counter-clockwise seen from the side the plane faces,
  // coloured by the tag read as a packed colour (or the override, or the
  // palette).
  template <typename S>
  void AddRect(const Cube<S, 2>& rect, const PlaneInfo<S, 3>& plane, int boneIndex);
  template <typename S>
  void AddRegion(const Region<S, 2>& region, const PlaneInfo<S, 3>& plane, int boneIndex);

  // Finishes the mesh on the first call after a change.
  Geometry GetGeometry();

  const Cube<double, 3>& GetBounds() const { return _bounds; }
  const std::vector<CsgVoxelVertex>& GetVertices() const { return _vertices; }
  const std::vector<uint32_t>& GetIndices() const { return _indices; }
  uint32_t GetDuplicates() const { return _duplicates; }

 private:
  // AddVertex with the NaN test and the vertex table's hash already worked
  // out; a vertex that is not reusable bypasses the table. The vertices of
  // whole planes must be in the table first (IndexPlaneVertices).
  uint32_t AddHashedVertex(const CsgVoxelVertex& vertex, bool reusable, uint32_t hash);
  // Whether the corners of a plane of `rects` faces can only equal each
  // other; if so the plane is made ready for AddOwnPlane.
  bool TakeOwnPlane(const Point<double, 3>& normal, int axis, int x, int y, double depth,
                    uint32_t boneIndex, size_t rects);
  // Puts the vertices that whole planes added into the mesh's table, and
  // sends every later vertex through it.
  void IndexPlaneVertices();
  // What the corners of a face share: every field but the location, the
  // table hash's part of them, whether they can be reused, the bone's scale.
  struct FaceAttributes {
    CsgVoxelVertex vertex;
    uint64_t sum = 0;
    bool reusable = false;
    double factor = 1;
  };
  static FaceAttributes MakeFaceAttributes(const Point<double, 3>& normal, const Color4& color,
                                           uint32_t boneIndex);
  Color4 GetRectColor(int tag) const;
  static double BoneFactor(float bone) { return 1.0f - bone / 10000.0f; }
  void AddQuad(const Point<double, 3>* const corners[4], const FaceAttributes& face);
  // AddRegion for a plane TakeOwnPlane took, its corners matched in the
  // plane's own table.
  template <typename S>
  void AddOwnPlane(const std::vector<Cube<S, 2>>& rects, const Point<double, 3>& normal,
                   uint32_t boneIndex);
  template <typename S>
  void AddRectFace(const Cube<S, 2>& rect, const PlaneInfo<S, 3>& plane,
                   const FaceAttributes& face);
  void DropBrokenTriangles();
  void EliminateTJunctions();
  bool TestVertexAgainstTriangle(const Point<double, 3>& pt, size_t t);
  bool IsTJunction(const Point<double, 3>& pt, size_t ia, size_t ib) const;
  uint32_t CopyVertexAt(const Point<double, 3>& pt, size_t position);
  void SplitTriangle(size_t t, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t b0, uint32_t b1,
                     uint32_t b2);

  Cube<double, 3> _bounds;
  std::vector<CsgVoxelVertex> _vertices;
  std::vector<uint32_t> _indices;
  Color4 _overrideColor;
  const ColorMap* _colorMap = nullptr;
  bool _useOverrideColor = false;
  Point<double, 3> _offset;
  bool _finalized = false;
  uint32_t _duplicates = 0;
  size_t _checkedIndices = 0;       // a prefix of _indices known to be in range
  detail::IndexTable _vertexIndex;  // indices into _vertices
  // Vertices from _indexed on came from whole planes and are not in
  // _vertexIndex yet; while _ownPlanes holds, all vertices did.
  size_t _indexed = 0;
  bool _ownPlanes = true;
  // The plane TakeOwnPlane took last.
  struct OwnPlane {
    int axis = 0, x = 0, y = 0;
    double factor = 1;  // the bone's scale
    double depth = 0;   // placed on the normal axis
    float depthFloat = 0;
    bool reusable = true;  // the depth is no NaN
    bool swap = false;     // the corner order of faces looking the other way
    uint32_t first = 0;    // its first vertex
    size_t nextIndex = 0;  // where its faces' indices go
  };
  OwnPlane _plane;
  // Open-addressed, hash beside id plus one; a slot whose id is below the
  // current plane's first is free, so planes need not clear it.
  std::vector<uint64_t> _planeSlots;
  // Normal axis, then the float bits of the normal, the bone and the depth
  // shared by all corners of each whole plane so far.
  absl::flat_hash_set<std::array<uint32_t, 4>> _planeKeys;
};

// Every visible face plane of the region as quads; `optimize` merges each
// plane first. The offset stays set on the mesh.
void RegionToMesh(const Region<int, 3>& region, Mesh& mesh, const Point<double, 3>& offset,
                  bool optimize, int boneIndex);

using MeshesByMaterial =
    absl::flat_hash_map<core::StaticString, std::shared_ptr<Mesh>, core::StaticString::Hash>;

// Faces go to the mesh of the material their tag colour maps to, or of the
// default material; missing meshes come from the pool, present ones are
// appended to.
void RegionToMeshesByMaterial(const Region<int, 3>& region, MeshesByMaterial& meshes,
                              const Point<double, 3>& offset,
                              const std::map<Color3, core::StaticString>& materials,
                              const core::StaticString& defaultMaterial, int boneIndex);

// A cleared mesh from the pool (the one given back last), or a new one.
// Client thread only.
std::shared_ptr<Mesh> AcquireMesh();

// Gives its mesh back to the pool when destroyed, cleared, unless someone
// else still holds it.
class PooledMesh {
 public:
  explicit PooledMesh(std::shared_ptr<Mesh> mesh) : _mesh(std::move(mesh)) {}
  PooledMesh(PooledMesh&&) = default;
  PooledMesh& operator=(PooledMesh&&) = delete;
  PooledMesh(const PooledMesh&) = delete;
  PooledMesh& operator=(const PooledMesh&) = delete;
  ~PooledMesh();

  Mesh& operator*() const { return *_mesh; }
  Mesh* operator->() const { return _mesh.get(); }
  const std::shared_ptr<Mesh>& Get() const { return _mesh; }

 private:
  std::shared_ptr<Mesh> _mesh;
};

}  // namespace veldrin::csg
