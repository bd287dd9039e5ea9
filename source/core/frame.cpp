/*
 * Looks counters up by name pointer in a deque, whose appends move no element.
 */
#include "core/frame.h"

namespace veldrin::perfmon {

Counter* Frame::GetCounter(const char* name) {
  for (Counter& counter : _counters)
    if (counter.GetName() == name) return &counter;
  return &_counters.emplace_back(name);
}

}  // namespace veldrin::perfmon
