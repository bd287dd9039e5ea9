#include "kiln3d/light_queue.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Kiln3D {

void sortLightQueue(std::vector<LightQueueItem>& queue) {
  // A NaN breaks the sort's ordering, and with it the sort's bounds: such a
  // light counts as covering nothing and as lying farthest.
  for (LightQueueItem& item : queue) {
    if (std::isnan(item.coverage)) item.coverage = -std::numeric_limits<float>::infinity();
    if (std::isnan(item.distanceSq)) item.distanceSq = std::numeric_limits<float>::infinity();
  }
  std::sort(queue.begin(), queue.end(), [](const LightQueueItem& a, const LightQueueItem& b) {
    if (a.coverage == b.coverage) return a.distanceSq < b.distanceSq;
    return a.coverage > b.coverage;
  });
}

}  // namespace Kiln3D
