#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kiln3d/matrix4f.h"
#include "kiln3d/resource.h"

namespace Kiln3D {

namespace AnimationElems {
constexpr int32_t EntityElem = 300;
constexpr int32_t EntFrameCountI = 301;
}  // namespace AnimationElems

struct AnimFrame {
  Quaternion rotQuat;
  Vec3f transVec;
  Vec3f scaleVec;
  Matrix4f bakedTransMat;  // translation x rotation x scale
};

// The frames of one animated node, found by the hash of its name.
struct AnimEntity {
  uint32_t nameId = 0;
  std::vector<AnimFrame> frames;
};

// Keyframes of named nodes from an H3DA file (version 2 or 3).
class AnimationResource : public Resource {
 public:
  static constexpr int32_t kType = 3;

  AnimationResource(const std::string& name, int32_t flags);
  ~AnimationResource() override;

  static Resource* factoryFunc(const std::string& name, int32_t flags);
  // h x 65599 + c over the bytes before the first zero, each byte signed,
  // modulo 2^32.
  static uint32_t hashName(const char* name);
  static uint32_t hashName(const std::string& name) { return hashName(name.c_str()); }

  Resource* clone() override;
  void initDefault() override;
  void release() override;
  bool load(const char* data, int32_t size) override;
  int32_t getElemCount(int32_t elem) override;
  int32_t getElemParamI(int32_t elem, int32_t elemIdx, int32_t param) override;

  // Null when no entity has the hash.
  const AnimEntity* findEntity(uint32_t nameId) const;
  uint32_t getFrameCount() const { return _numFrames; }
  // Sorted by name hash, ascending.
  const std::vector<AnimEntity>& getEntities() const { return _entities; }

 private:
  bool failLoad(const char* message);

  uint32_t _numFrames = 0;
  std::vector<AnimEntity> _entities;
};

}  // namespace Kiln3D
