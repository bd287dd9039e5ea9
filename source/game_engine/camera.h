#pragma once

#include <array>

#include "csg/point.h"
#include "csg/quaternion.h"
#include "game_engine/render_node.h"

namespace veldrin::game_engine {

// A camera node: it looks along its own -z.
class Camera : public virtual RenderNode {
 public:
  virtual bool LookAt(const csg::Point<double, 3>& target) = 0;
  // Keeps the position; the scale becomes 1.
  virtual bool SetOrientation(const csg::Quaternion& rotation) = 0;
  virtual csg::Quaternion GetOrientation() const = 0;
  // The columns of the world matrix, not normalised.
  virtual void GetBasis(csg::Point<double, 3>& forward, csg::Point<double, 3>& up,
                        csg::Point<double, 3>& left) const = 0;
  // Pixels from the top left of the viewport.
  virtual csg::Point<double, 2> WorldToScreen(const csg::Point<double, 3>& world) const = 0;
  // In the engine's corner order.
  virtual std::array<csg::Point<double, 3>, 8> GetFrustumCorners() const = 0;
  // Degrees; aspect, near and far go back to 1, 2 and 500.
  virtual void SetFov(float fov) = 0;
  virtual void SetIsOrthographic(bool on) = 0;
  // Pixels from the top left of the viewport.
  virtual void RotateToCenterOnScreenCoord(const csg::Point<double, 2>& screen) = 0;
};

}  // namespace veldrin::game_engine
