#include "client/core/load_progress.h"

#include <algorithm>
#include <cstdint>

namespace veldrin::client {

void LoadProgress::Expect(int updates, int removals) {
  last_reported_percent_ = 0;
  updated_ = 0;
  expected_ = updates + removals;
}

std::optional<float> LoadProgress::Count() {
  ++updated_;
  // Nothing announced yet: no percentage to speak of.
  if (expected_ <= 0) return std::nullopt;
  // More messages than announced never read as more than all of them.
  const int percent = static_cast<int>(std::min<int64_t>(int64_t(updated_) * 100 / expected_, 100));
  if (percent - last_reported_percent_ <= 10) return std::nullopt;
  last_reported_percent_ = percent;
  return static_cast<float>(percent) * 0.25f + 75.0f;
}

}  // namespace veldrin::client
