#pragma once

#include <string>

#include "kiln3d/matrix4f.h"

namespace Kiln3D {

// What a model's animation controller reads and writes of its meshes and
// joints.
class IAnimatableNode {
 public:
  virtual ~IAnimatableNode() = default;
  virtual const std::string& getAnimName() = 0;
  // The parent when it is animatable too, else null.
  virtual IAnimatableNode* getAnimParent() = 0;
  virtual Matrix4f& getAnimRelMatrix() = 0;
  // Set by an explicit transformation: the next run leaves the node alone.
  virtual bool& getAnimIgnoreFlag() = 0;
};

}  // namespace Kiln3D
