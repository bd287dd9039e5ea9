#pragma once

#include <cstdint>
#include <deque>

namespace veldrin::perfmon {

// A named amount of clock counts within one frame. Counters are told apart
// by the address of their name, not its text: callers pass the same static
// text every time.
class Counter {
 public:
  explicit Counter(const char* name) : _name(name) {}

  const char* GetName() const { return _name; }
  uint64_t GetValue() const { return _value; }
  void Add(uint64_t count) { _value += count; }

 private:
  const char* _name;
  uint64_t _value = 0;
};

// The counters of one frame in order of first use. Counter addresses stay
// valid for the frame's life.
class Frame {
 public:
  // The counter with this name pointer, appended with 0 when new.
  Counter* GetCounter(const char* name);
  const std::deque<Counter>& GetCounters() const { return _counters; }

 private:
  std::deque<Counter> _counters;
};

}  // namespace veldrin::perfmon
