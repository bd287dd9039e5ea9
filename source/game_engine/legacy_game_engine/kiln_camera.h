/*
 * Declares the Camera interface over one engine camera node, which the constructor creates and
 * attaches for the other methods to work on.
 */
#pragma once

#include "game_engine/camera.h"
#include "game_engine/legacy_game_engine/kiln_render_node.h"

namespace veldrin::game_engine {

// LookAt and SetOrientation return the engine's answer to the transform write; the other setters
// report nothing.
class KilnCamera : public Camera, public KilnRenderNode {
 public:
  KilnCamera(K3DNode parent, const char* name);
  ~KilnCamera() override = default;

  bool LookAt(const csg::Point<double, 3>& target) override;
  bool SetOrientation(const csg::Quaternion& rotation) override;
  csg::Quaternion GetOrientation() const override;
  void GetBasis(csg::Point<double, 3>& forward, csg::Point<double, 3>& up,
                csg::Point<double, 3>& left) const override;
  csg::Point<double, 2> WorldToScreen(const csg::Point<double, 3>& world) const override;
  std::array<csg::Point<double, 3>, 8> GetFrustumCorners() const override;
  void SetFov(float fov) override;
  void SetIsOrthographic(bool on) override;
  // Leaves the camera as it is while the viewport has no size.
  void RotateToCenterOnScreenCoord(const csg::Point<double, 2>& screen) override;
};

}  // namespace veldrin::game_engine
