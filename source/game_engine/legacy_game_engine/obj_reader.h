#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "csg/mesh.h"

namespace veldrin::game_engine {

// The triangles of a Wavefront OBJ text: positions and normals ("v", "vn")
// and faces of three or four "p/t/n" corners, the texture number dropped.
// Every vertex is grey; a (position, normal) pair becomes one vertex.
struct ObjMesh {
  std::vector<csg::CsgVoxelVertex> vertices;
  std::vector<uint32_t> indices;
};

// Faces with a corner outside the lists read so far (0, negative, past the
// end, or a file without normals) are skipped, and so are overlong lines;
// both are counted in one warning line.
ObjMesh ReadObj(std::istream& in);

}  // namespace veldrin::game_engine
