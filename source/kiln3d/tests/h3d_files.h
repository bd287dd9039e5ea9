#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kiln3d/matrix4f.h"

namespace Kiln3D::testing {

// One stream of an H3DG file: its id, element size and raw elements.
struct H3dStream {
  uint32_t id = 0;
  uint32_t elemSize = 0;
  std::string data;
};

H3dStream PositionStream(const std::vector<Vec3f>& positions);
// Unit vectors as the format stores them: each component x 32767.
H3dStream ShortVectorStream(uint32_t id, const std::vector<Vec3f>& vectors);
H3dStream ByteQuadStream(uint32_t id, const std::vector<std::vector<uint8_t>>& quads);
H3dStream TexCoordStream(uint32_t id, const std::vector<std::pair<float, float>>& uvs);
// Morph deltas, 12 bytes each.
H3dStream DeltaStream(uint32_t id, const std::vector<Vec3f>& deltas);

struct H3dMorphTarget {
  std::string name;  // 256 bytes or more are written without a zero byte
  std::vector<uint32_t> vertices;
  std::vector<H3dStream> streams;
};

struct H3dgSpec {
  int32_t version = 5;
  std::vector<Matrix4f> joints;
  uint32_t vertexCount = 0;
  std::vector<H3dStream> streams;
  std::vector<uint32_t> indices;
  std::vector<H3dMorphTarget> morphTargets;
};

std::string H3dgFile(const H3dgSpec& spec);
// A triangle with positions, normals, tangents and bitangents.
H3dgSpec TriangleSpec();

struct H3daFrame {
  Quaternion rotation;
  Vec3f translation;
  Vec3f scale{1, 1, 1};
};

struct H3daEntity {
  std::string name;
  bool compressed = false;  // written only by version 3
  std::vector<H3daFrame> frames;
};

struct H3daSpec {
  int32_t version = 3;
  uint32_t frameCount = 0;
  std::vector<H3daEntity> entities;
};

std::string H3daFile(const H3daSpec& spec);

// An exactly sized copy, so a read past the end is a heap overflow the
// sanitizer sees.
std::vector<char> Exact(const std::string& bytes);

}  // namespace Kiln3D::testing
