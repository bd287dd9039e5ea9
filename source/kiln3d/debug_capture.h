#pragma once

#include <array>
#include <vector>

#include "kiln3d/frustum.h"

namespace Kiln3D {

// Copies of the culling volumes of one frame, for the debug view. Appends
// do nothing while the capture is off; what was captured stays until the
// next capture starts.
class DebugCapture {
 public:
  // Min x, y, z, then max x, y, z.
  using Box = std::array<float, 6>;

  // Empties the lists as well.
  void beginCapture();
  void endCapture() { _capturing = false; }
  void clearCapture();
  bool capturing() const { return _capturing; }

  void setCurrentFrustum(const Frustum& frustum);
  void captureBox(const Box& box);
  void captureFrustum(const Frustum& frustum);
  void captureSecondaryFrustum(const Frustum& frustum);
  void capturePolygon(const Polygon& polygon);

  const Frustum& currentFrustum() const { return _currentFrustum; }
  const std::vector<Box>& boxes() const { return _boxes; }
  const std::vector<Frustum>& frustums() const { return _frustums; }
  const std::vector<Frustum>& secondaryFrustums() const { return _secondaryFrustums; }
  const std::vector<Polygon>& polygons() const { return _polygons; }

 private:
  bool _capturing = false;
  Frustum _currentFrustum;
  std::vector<Box> _boxes;
  std::vector<Frustum> _frustums;
  std::vector<Frustum> _secondaryFrustums;
  std::vector<Polygon> _polygons;
};

}  // namespace Kiln3D
