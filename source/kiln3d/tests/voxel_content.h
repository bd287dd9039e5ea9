#pragma once

// Voxel models as the game makes them: Qubicle words painted into a region
// by the brush, meshed into the arrays that voxel geometry loads.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "csg/mesh.h"
#include "csg/region.h"
#include "kiln3d/modules.h"
#include "kiln3d/resource.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/voxel_geometry_resource.h"
#include "lib/voxel/qubicle_brush.h"
#include "lib/voxel/qubicle_file.h"
#include "lib/voxel/tests/qubicle_writer.h"

namespace Kiln3D::testing {

struct VoxelMeshData {
  std::vector<VoxelVertex> vertices;
  std::vector<uint32_t> indices;
};

// The packed word of a Qubicle voxel: red in the low byte, opaque.
inline uint32_t QubicleWord(uint8_t r, uint8_t g, uint8_t b) {
  return uint32_t{r} | uint32_t{g} << 8 | uint32_t{b} << 16 | 0xFF000000u;
}

// One matrix of size[0] x size[1] x size[2] words (x fastest), read back
// through a Qubicle file and painted once.
inline veldrin::csg::Region<int, 3> PaintQubicle(const int size[3],
                                                 const std::vector<uint32_t>& words) {
  veldrin::voxel::test::FileMatrix matrix{"main", {size[0], size[1], size[2]}, {0, 0, 0}, words};
  std::istringstream in(veldrin::voxel::test::WriteQubicle({matrix}));
  veldrin::voxel::QubicleFile file("test.qb");
  file.Read(in);
  return veldrin::voxel::QubicleBrush(file.GetMatrices().front()).PaintOnce();
}

inline VoxelMeshData MeshRegion(const veldrin::csg::Region<int, 3>& region, int bone = 0,
                                const Vec3f& offset = Vec3f()) {
  veldrin::csg::Mesh mesh;
  veldrin::csg::RegionToMesh(
      region, mesh, veldrin::csg::Point<double, 3>(offset.x, offset.y, offset.z), true, bone);
  const veldrin::csg::Mesh::Geometry g = mesh.GetGeometry();
  VoxelMeshData data;
  const auto* vertices = reinterpret_cast<const VoxelVertex*>(g.vertices);
  data.vertices.assign(vertices, vertices + g.vertexCount);
  data.indices.assign(g.indices, g.indices + g.indexCount);
  return data;
}

// A box of one colour from min to max (exclusive), meshed.
inline VoxelMeshData MeshBox(int x0, int y0, int z0, int x1, int y1, int z1, uint32_t tag,
                             int bone = 0) {
  namespace csg = veldrin::csg;
  csg::Region<int, 3> region;
  region.Add(
      csg::Cube<int, 3>(csg::Point<int, 3>(x0, y0, z0), csg::Point<int, 3>(x1, y1, z1), tag));
  return MeshRegion(region, bone);
}

// Levels one after the other; the indices of each level name its own
// vertices. Null when loadData refuses them.
inline VoxelGeometryResource* AddVoxelGeometry(const std::string& name,
                                               const std::vector<VoxelMeshData>& levels) {
  std::vector<VoxelVertex> vertices;
  std::vector<uint32_t> indices;
  std::vector<uint32_t> vertexOffsets{0}, indexOffsets{0};
  for (const VoxelMeshData& level : levels) {
    const auto base = static_cast<uint32_t>(vertices.size());
    vertices.insert(vertices.end(), level.vertices.begin(), level.vertices.end());
    for (uint32_t i : level.indices) indices.push_back(base + i);
    vertexOffsets.push_back(static_cast<uint32_t>(vertices.size()));
    indexOffsets.push_back(static_cast<uint32_t>(indices.size()));
  }
  ResourceManager& resources = Modules::resMan();
  const uint32_t handle =
      resources.addResource(VoxelGeometryResource::kType, name, ResourceFlags::SkipLoader, false);
  auto* geometry = static_cast<VoxelGeometryResource*>(resources.resolveResHandle(handle));
  if (!geometry) return nullptr;
  if (!geometry->loadData(vertices.data(), vertexOffsets.data(), indices.data(),
                          indexOffsets.data(), static_cast<int32_t>(levels.size())))
    return nullptr;
  return geometry;
}

}  // namespace Kiln3D::testing
