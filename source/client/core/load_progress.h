#pragma once

#include <optional>

namespace veldrin::client {

// The client's share of a load's progress: the messages of the first
// update after a start or a load, counted against what UpdateObjectsInfo
// announced, reported in steps of more than 10 points as 75 to 100.
class LoadProgress {
 public:
  // UpdateObjectsInfo: starts the count over.
  void Expect(int updates, int removals);
  // One counted message (an object state, or a removal however many ids
  // it names). The progress to report, if this message made a step.
  std::optional<float> Count();

 private:
  int updated_ = 0;
  int expected_ = 0;
  int last_reported_percent_ = 0;
};

}  // namespace veldrin::client
