/*
 * Collects copies of boxes, frustums and polygons while capturing is on. Starting a capture
 * empties the lists, and ending one only stops further appends.
 */
#include "kiln3d/debug_capture.h"

namespace Kiln3D {

void DebugCapture::beginCapture() {
  _capturing = true;
  clearCapture();
}

// clear keeps each list's storage, so a capture every frame allocates once.
void DebugCapture::clearCapture() {
  _boxes.clear();
  _frustums.clear();
  _secondaryFrustums.clear();
  _polygons.clear();
}

// Replaced, not appended, and clearCapture leaves it, so the last one set survives into the next
// capture.
void DebugCapture::setCurrentFrustum(const Frustum& frustum) {
  if (_capturing) _currentFrustum = frustum;
}

void DebugCapture::captureBox(const Box& box) {
  if (_capturing) _boxes.push_back(box);
}

void DebugCapture::captureFrustum(const Frustum& frustum) {
  if (_capturing) _frustums.push_back(frustum);
}

void DebugCapture::captureSecondaryFrustum(const Frustum& frustum) {
  if (_capturing) _secondaryFrustums.push_back(frustum);
}

void DebugCapture::capturePolygon(const Polygon& polygon) {
  if (_capturing) _polygons.push_back(polygon);
}

}  // namespace Kiln3D
