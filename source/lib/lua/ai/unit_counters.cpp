/*
 * Holds one static set of counts, handed out by reference, so raising and reporting act on the
 * same object.
 */
#include "lib/lua/ai/unit_counters.h"

namespace veldrin::lua::ai {

UnitCounters& GetUnitCounters() {
  static UnitCounters counters;
  return counters;
}

void ReportUnitCounters(
    const std::function<void(const char* name, double value, const char* type)>& report) {
  UnitCounters& counters = GetUnitCounters();
  report("ai:ExecutionUnit:num_thinks", counters.thinks, "counter");
  report("ai:ExecutionUnit:num_runs", counters.runs, "counter");
  report("ai:ExecutionUnit:num_aborts", counters.aborts, "counter");
  // Clears in place, so references already handed out stay valid.
  counters = UnitCounters();
}

}  // namespace veldrin::lua::ai
