#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "csg/color.h"

namespace veldrin::perfmon {
class Frame;
}  // namespace veldrin::perfmon

namespace veldrin::client {

// A counter name with its legend colour. Frames point at these, so they
// live in stable storage for the history's life.
struct PerfNameRecord {
  std::string name;
  csg::Color3 color;
};

struct PerfFrameEntry {
  const PerfNameRecord* name;
  uint64_t time;  // timer counts
};

// The remaining time first, then the kept counters in ascending time.
using PerfFrameRecord = std::vector<PerfFrameEntry>;

// The recent frames of the client thread's timeline, each cut down to its
// costliest counters, with every name's total since creation.
class PerfTimelineHistory {
 public:
  static constexpr int kMaxFrames = 300;
  static constexpr int kMaxRows = 10;

  PerfTimelineHistory();

  void AddFrame(const perfmon::Frame& frame);
  // The names by total, largest first, ties in first-seen order; the first
  // kMaxRows get the palette's colours by rank.
  const std::vector<PerfNameRecord*>& RankNames();
  // "Timeline profile:" and the newest frame's entries, largest first;
  // empty before the first frame.
  std::string GetReport() const;

  const std::deque<PerfFrameRecord>& GetFrames() const { return frames_; }
  const PerfNameRecord& GetRemainingRecord() const { return remaining_; }
  uint64_t GetTotal(const std::string& name) const;

 private:
  PerfNameRecord* Intern(const char* name);

  std::deque<PerfFrameRecord> frames_;
  // First-seen order; ranked is the sorted copy drawn from.
  std::vector<PerfNameRecord*> names_;
  std::vector<PerfNameRecord*> ranked_;
  std::unordered_map<std::string, std::unique_ptr<PerfNameRecord>> nameIndex_;
  std::unordered_map<std::string, uint64_t> totals_;
  std::vector<csg::Color3> palette_;
  csg::Color3 defaultColor_;
  PerfNameRecord remaining_;
};

}  // namespace veldrin::client
