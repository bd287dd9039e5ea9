/*
 * Cuts each profiler frame to its costliest counters and keeps a bounded queue of the results, for
 * a graph, its legend and a text report. AddFrame feeds two stores: totals by name over every
 * counter it sees, and one short record per frame whose entries point at shared name records.
 * Intern creates those records on first use and never removes them, so pointers in old frames stay
 * valid. RankNames sorts the names by total and writes colours into the shared records, which the
 * stored frames then show too.
 */
#include "client/renderer/perf_timeline_history.h"

#include <algorithm>
#include <sstream>

#include "core/clock.h"
#include "core/frame.h"

namespace veldrin::client {

namespace {

const char* const kPalette[] = {"#bf3632", "#ffb300", "#5e172d", "#d95e00", "#002857", "#55517b",
                                "#65551c", "#8683a4", "#d3cd8b", "#aea444", "#007a87", "#21578a"};

// The report's milliseconds are rounded up.
uint32_t CeilMilliseconds(uint64_t count) {
  uint32_t ms = perfmon::CounterToMilliseconds(int64_t(count));
  // Converting back shows whether a part was lost: if the whole milliseconds make fewer counts
  // than given, one is added. A count of 0 stays 0.
  if (perfmon::MillisecondsToCounter(ms) < int64_t(count)) ++ms;
  return ms;
}

}  // namespace

PerfTimelineHistory::PerfTimelineHistory()
    : defaultColor_(255, 255, 255), remaining_{"remaining counters...", csg::Color3(64, 64, 64)} {
  for (const char* text : kPalette) palette_.push_back(csg::Color3::FromString(text));
}

PerfNameRecord* PerfTimelineHistory::Intern(const char* name) {
  auto& record = nameIndex_[name];
  if (!record) {
    record = std::make_unique<PerfNameRecord>(PerfNameRecord{name, defaultColor_});
    names_.push_back(record.get());
  }
  return record.get();
}

void PerfTimelineHistory::AddFrame(const perfmon::Frame& frame) {
  struct Kept {
    const perfmon::Counter* counter;
    size_t order;
  };
  // Smallest time on top; of equal times the later counter is the smaller,
  // so an equal newcomer never displaces an earlier one.
  const auto greater = [](const Kept& a, const Kept& b) {
    if (a.counter->GetValue() != b.counter->GetValue())
      return a.counter->GetValue() > b.counter->GetValue();
    return a.order < b.order;
  };
  std::vector<Kept> heap;
  uint64_t sum = 0;
  size_t order = 0;
  for (const perfmon::Counter& counter : frame.GetCounters()) {
    // Totals take in counters that miss the cut as well, so a name's total can exceed the sum of
    // its kept entries.
    totals_[counter.GetName()] += counter.GetValue();
    sum += counter.GetValue();
    const Kept kept{&counter, order++};
    if (int(heap.size()) < kMaxRows) {
      heap.push_back(kept);
      std::push_heap(heap.begin(), heap.end(), greater);
    } else if (counter.GetValue() > heap.front().counter->GetValue()) {
      std::pop_heap(heap.begin(), heap.end(), greater);
      heap.back() = kept;
      std::push_heap(heap.begin(), heap.end(), greater);
    } else {
      continue;
    }
    // Reached only for a counter that entered the heap, even if a later one pushes it out. A name
    // that never got in has a total but no record, so it is not ranked.
    Intern(counter.GetName());
  }

  PerfFrameRecord record;
  uint64_t keptTime = 0;
  for (const Kept& kept : heap) keptTime += kept.counter->GetValue();
  // The kept counters are part of the sum, so this cannot go below zero. With twelve counters of 1
  // to 12 counts, 3 to 12 are kept and the remainder is 1 + 2 = 3.
  record.push_back({&remaining_, sum - keptTime});
  while (!heap.empty()) {
    // Each pop moves the smallest entry left to the back, which gives the ascending order of the
    // record.
    std::pop_heap(heap.begin(), heap.end(), greater);
    const perfmon::Counter* counter = heap.back().counter;
    heap.pop_back();
    record.push_back({Intern(counter->GetName()), counter->GetValue()});
  }
  frames_.push_back(std::move(record));
  if (int(frames_.size()) > kMaxFrames) frames_.pop_front();
}

const std::vector<PerfNameRecord*>& PerfTimelineHistory::RankNames() {
  // Starting again from first-seen order lets the stable sort settle ties the same way on each
  // call.
  ranked_ = names_;
  std::stable_sort(ranked_.begin(), ranked_.end(),
                   [this](const PerfNameRecord* a, const PerfNameRecord* b) {
                     return totals_[a->name] > totals_[b->name];
                   });
  const size_t rows = std::min<size_t>(kMaxRows, ranked_.size());
  for (size_t i = 0; i < rows; ++i)
    ranked_[i]->color = i < palette_.size() ? palette_[i] : defaultColor_;
  return ranked_;
}

uint64_t PerfTimelineHistory::GetTotal(const std::string& name) const {
  const auto found = totals_.find(name);
  return found == totals_.end() ? 0 : found->second;
}

std::string PerfTimelineHistory::GetReport() const {
  if (frames_.empty()) return "";
  std::ostringstream out;
  out << "Timeline profile:\n";
  const PerfFrameRecord& record = frames_.back();
  // Read backwards, the ascending record gives the largest first and the remaining time last.
  for (auto entry = record.rbegin(); entry != record.rend(); ++entry)
    out << "  " << entry->name->name << ": " << CeilMilliseconds(entry->time) << "\n";
  return out.str();
}

}  // namespace veldrin::client
