#pragma once

#include <vector>

namespace Kiln3D {

class SceneNode;

struct LightQueueItem {
  float coverage;    // 1 for a directional light, else its screen rectangle's area
  float distanceSq;  // from the camera
  SceneNode* light;
};

// Largest coverage first, then nearest first. Equal items have no set order.
void sortLightQueue(std::vector<LightQueueItem>& queue);

}  // namespace Kiln3D
