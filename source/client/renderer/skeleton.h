#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

#include "csg/point.h"

namespace veldrin::game_engine {
class RenderNode;
}

namespace veldrin::client {

class RenderEntity;

// The bone nodes of one render entity: a joint of its render model per
// bone name, numbered in creation order, with a visibility count per bone
// and a scale that moves every bone. Client thread only.
class Skeleton {
 public:
  explicit Skeleton(RenderEntity& entity) : _entity(entity) {}
  ~Skeleton();
  Skeleton(const Skeleton&) = delete;
  Skeleton& operator=(const Skeleton&) = delete;

  // Both create the bone when it is missing; once the render entity is
  // destroyed they give an empty node and -1.
  std::shared_ptr<game_engine::RenderNode> GetBoneNode(const std::string& bone);
  int GetBoneNumber(const std::string& bone);
  // A bone shows while shows outnumber hides, its creation counting as one.
  void SetBoneVisible(const std::string& bone, bool visible);

  float GetScale() const { return _scale; }
  // Moves every bone's translation to the new scale.
  void SetScale(float scale);

  void Clear();
  size_t GetMemoryEstimate() const;

 private:
  struct Bone {
    std::shared_ptr<game_engine::RenderNode> node;
    int number = 0;
    int visibleCount = 1;
    // The translation at scale 1, so that a scale of 0 loses nothing.
    csg::Point3 unscaled{0, 0, 0};
  };

  Bone* GetBone(const std::string& name);

  RenderEntity& _entity;
  std::unordered_map<std::string, Bone> _bones;
  float _scale = 1.0f;
};

}  // namespace veldrin::client
