#include "kiln3d/animation_resource.h"

#include <algorithm>
#include <cstring>

#include "kiln3d/binary_reader.h"
#include "kiln3d/engine_log.h"
#include "kiln3d/modules.h"

namespace Kiln3D {

namespace E = AnimationElems;

namespace {

constexpr const char* kInvalid = "Invalid animation resource";
constexpr size_t kNameSize = 256;
constexpr uint64_t kFrameSize = 40;

}  // namespace

AnimationResource::AnimationResource(const std::string& name, int32_t flags)
    : Resource(kType, name, flags) {
  initDefault();
}

AnimationResource::~AnimationResource() { release(); }

Resource* AnimationResource::factoryFunc(const std::string& name, int32_t flags) {
  return new AnimationResource(name, flags);
}

uint32_t AnimationResource::hashName(const char* name) {
  uint32_t hash = 0;
  for (const char* c = name; *c != 0; ++c) {
    // Signed on every platform: plain char is unsigned on some.
    const int32_t value = static_cast<int8_t>(*c);
    hash = hash * 65599u + static_cast<uint32_t>(value);
  }
  return hash;
}

Resource* AnimationResource::clone() {
  auto* copy = new AnimationResource(*this);
  copy->_name.clear();
  copy->setRefCount(0);
  copy->setUserRefCount(0);
  return copy;
}

void AnimationResource::initDefault() { _numFrames = 0; }

void AnimationResource::release() { _entities.clear(); }

bool AnimationResource::failLoad(const char* message) {
  release();
  initDefault();
  Modules::log().writeError("Animation resource '%s': %s", _name.c_str(), message);
  return false;
}

bool AnimationResource::load(const char* data, int32_t size) {
  if (!Resource::load(data, size)) return false;
  if (size < 8 || std::memcmp(data, "H3DA", 4) != 0) return failLoad(kInvalid);
  BinaryReader reader(data + 4, static_cast<size_t>(size) - 4);
  int32_t version = 0;
  reader.readI32(version);
  if (version != 2 && version != 3) return failLoad("Unsupported version of animation resource");

  uint32_t entityCount = 0;
  const size_t entityHeader = kNameSize + (version == 3 ? 1 : 0);
  if (!reader.readU32(entityCount) || !reader.readU32(_numFrames) ||
      !reader.fits(entityCount, entityHeader))
    return failLoad(kInvalid);
  _entities.resize(entityCount);
  std::string name;
  for (AnimEntity& entity : _entities) {
    if (!reader.readName(name, kNameSize)) return failLoad(kInvalid);
    entity.nameId = hashName(name);
    uint8_t compressed = 0;
    if (version == 3 && !reader.readU8(compressed)) return failLoad(kInvalid);
    const uint32_t frameCount = compressed ? 1 : _numFrames;
    if (!reader.fits(frameCount, kFrameSize)) return failLoad(kInvalid);
    entity.frames.resize(frameCount);
    for (AnimFrame& frame : entity.frames) {
      Quaternion& q = frame.rotQuat;
      Vec3f& t = frame.transVec;
      Vec3f& s = frame.scaleVec;
      for (float* value : {&q.x, &q.y, &q.z, &q.w, &t.x, &t.y, &t.z, &s.x, &s.y, &s.z})
        reader.readF32(*value);
      frame.bakedTransMat = Matrix4f::translation(t.x, t.y, t.z) * Matrix4f::rotation(q) *
                            Matrix4f::scaling(s.x, s.y, s.z);
    }
  }
  // Equal hashes keep their file order, so lookups are the same every run.
  std::stable_sort(_entities.begin(), _entities.end(),
                   [](const AnimEntity& a, const AnimEntity& b) { return a.nameId < b.nameId; });
  return true;
}

const AnimEntity* AnimationResource::findEntity(uint32_t nameId) const {
  const auto found =
      std::lower_bound(_entities.begin(), _entities.end(), nameId,
                       [](const AnimEntity& entity, uint32_t id) { return entity.nameId < id; });
  return found != _entities.end() && found->nameId == nameId ? &*found : nullptr;
}

int32_t AnimationResource::getElemCount(int32_t elem) {
  if (elem == E::EntityElem) return static_cast<int32_t>(_entities.size());
  return Resource::getElemCount(elem);
}

int32_t AnimationResource::getElemParamI(int32_t elem, int32_t elemIdx, int32_t param) {
  if (elem == E::EntityElem && param == E::EntFrameCountI) return static_cast<int32_t>(_numFrames);
  return Resource::getElemParamI(elem, elemIdx, param);
}

}  // namespace Kiln3D
