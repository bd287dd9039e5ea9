/*
 * Stores one time value in a box and lists it under the name "time" for the record machinery, with
 * plain accessors on top.
 */
#pragma once

#include <memory>
#include <ostream>
#include <tuple>

#include "dm/boxed.h"
#include "om/components/component.h"
#include "om/components/record_class.h"

namespace veldrin::om {

// The game time an entity keeps, in milliseconds.
class Clock : public RecordClass<Clock, Component> {
 public:
  int GetTime() const { return *time_; }
  // Takes any int, a time earlier than the current one included.
  void SetTime(int time) { time_ = time; }

  static constexpr const char* kClassName = "clock";
  static constexpr int kObjectType = 1007;
  static constexpr const char* kMemoryKey = "Clock";
  static auto Fields() { return std::make_tuple(FieldRow("time", &Clock::time_, 0)); }

 private:
  dm::Boxed<int, 5> time_;
  // Declared last, so it is destroyed before time_.
  [[no_unique_address]] DestructionLine<Clock> destructionLine_;
};

// "[Clock 0]": the time.
std::ostream& operator<<(std::ostream& out, const Clock& clock);

}  // namespace veldrin::om
