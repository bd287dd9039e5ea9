/*
 * Packs model and animation specs into byte strings in memory, for tests that need files with
 * known contents. The Put helpers append little-endian fields, the stream builders fill an
 * H3dStream, and H3dgFile and H3daFile write a spec out in file order. Those two check nothing:
 * vertexCount and frameCount go out as given, whatever the streams and frames hold, so a spec can
 * describe a file that contradicts itself.
 */
#include "kiln3d/tests/h3d_files.h"

#include <cstring>

namespace Kiln3D::testing {

namespace {

void PutU32(std::string& out, uint32_t value) {
  // Lowest byte first on any host: 0x01020304 becomes 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void PutF32(std::string& out, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  PutU32(out, bits);
}

void PutI16(std::string& out, int16_t value) {
  const auto bits = static_cast<uint16_t>(value);
  out.push_back(static_cast<char>(bits & 0xFF));
  out.push_back(static_cast<char>(bits >> 8));
}

void PutName(std::string& out, const std::string& name) {
  std::string field = name.substr(0, 256);
  field.resize(256, '\0');
  out += field;
}

void PutStream(std::string& out, const H3dStream& stream) {
  // No byte length is written, so a reader has to work it out from elemSize and a count written
  // earlier: vertexCount, or the number of vertices of a morph target.
  PutU32(out, stream.id);
  PutU32(out, stream.elemSize);
  out += stream.data;
}

}  // namespace

H3dStream PositionStream(const std::vector<Vec3f>& positions) {
  H3dStream stream{0, 12, ""};
  for (const Vec3f& p : positions) {
    PutF32(stream.data, p.x);
    PutF32(stream.data, p.y);
    PutF32(stream.data, p.z);
  }
  return stream;
}

H3dStream ShortVectorStream(uint32_t id, const std::vector<Vec3f>& vectors) {
  H3dStream stream{id, 6, ""};
  for (const Vec3f& v : vectors) {
    // The cast truncates toward zero: 0.5 gives 16383, -1 gives -32767. Components must stay
    // within -1 to 1, as a product beyond the int16_t range has no defined result.
    for (float c : {v.x, v.y, v.z}) PutI16(stream.data, static_cast<int16_t>(c * 32767.0f));
  }
  return stream;
}

H3dStream ByteQuadStream(uint32_t id, const std::vector<std::vector<uint8_t>>& quads) {
  H3dStream stream{id, 4, ""};
  for (const auto& quad : quads) {
    // at() throws for a quad of fewer than four bytes; a fifth byte is ignored.
    for (int i = 0; i < 4; ++i) stream.data.push_back(static_cast<char>(quad.at(i)));
  }
  return stream;
}

H3dStream TexCoordStream(uint32_t id, const std::vector<std::pair<float, float>>& uvs) {
  H3dStream stream{id, 8, ""};
  for (const auto& [u, v] : uvs) {
    PutF32(stream.data, u);
    PutF32(stream.data, v);
  }
  return stream;
}

H3dStream DeltaStream(uint32_t id, const std::vector<Vec3f>& deltas) {
  H3dStream stream = PositionStream(deltas);
  stream.id = id;
  return stream;
}

std::string H3dgFile(const H3dgSpec& spec) {
  std::string out = "H3DG";
  PutU32(out, static_cast<uint32_t>(spec.version));
  PutU32(out, static_cast<uint32_t>(spec.joints.size()));
  for (const Matrix4f& joint : spec.joints) {
    for (float value : joint.x) PutF32(out, value);
  }
  PutU32(out, static_cast<uint32_t>(spec.streams.size()));
  PutU32(out, spec.vertexCount);
  for (const H3dStream& stream : spec.streams) PutStream(out, stream);
  PutU32(out, static_cast<uint32_t>(spec.indices.size()));
  for (uint32_t index : spec.indices) PutU32(out, index);
  PutU32(out, static_cast<uint32_t>(spec.morphTargets.size()));
  for (const H3dMorphTarget& target : spec.morphTargets) {
    PutName(out, target.name);
    PutU32(out, static_cast<uint32_t>(target.vertices.size()));
    for (uint32_t vertex : target.vertices) PutU32(out, vertex);
    PutU32(out, static_cast<uint32_t>(target.streams.size()));
    for (const H3dStream& stream : target.streams) PutStream(out, stream);
  }
  return out;
}

H3dgSpec TriangleSpec() {
  H3dgSpec spec;
  spec.vertexCount = 3;
  const std::vector<Vec3f> up(3, Vec3f(0, 0, 1)), right(3, Vec3f(1, 0, 0)),
      ahead(3, Vec3f(0, 1, 0));
  spec.streams = {PositionStream({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), ShortVectorStream(1, up),
                  ShortVectorStream(2, right), ShortVectorStream(3, ahead)};
  spec.indices = {0, 1, 2};
  return spec;
}

std::string H3daFile(const H3daSpec& spec) {
  std::string out = "H3DA";
  PutU32(out, static_cast<uint32_t>(spec.version));
  PutU32(out, static_cast<uint32_t>(spec.entities.size()));
  PutU32(out, spec.frameCount);
  for (const H3daEntity& entity : spec.entities) {
    PutName(out, entity.name);
    // In other versions the frames follow the name directly. The flag does not change how many
    // frames are written: that is the size of entity.frames, compressed or not.
    if (spec.version == 3) out.push_back(entity.compressed ? 1 : 0);
    for (const H3daFrame& frame : entity.frames) {
      const Quaternion& q = frame.rotation;
      // Ten floats, so 40 bytes a frame, with the rotation's w last.
      for (float value : {q.x, q.y, q.z, q.w, frame.translation.x, frame.translation.y,
                          frame.translation.z, frame.scale.x, frame.scale.y, frame.scale.z})
        PutF32(out, value);
    }
  }
  return out;
}

std::vector<char> Exact(const std::string& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace Kiln3D::testing
