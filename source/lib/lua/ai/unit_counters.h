// Process-wide counts the execution units raise, published and reset by
// the simulation's performance report. Simulation thread only.
#pragma once

#include <cstdint>
#include <functional>

namespace veldrin::lua::ai {

struct UnitCounters {
  uint32_t thinks = 0;  // "ai:ExecutionUnit:num_thinks"
  uint32_t runs = 0;    // "ai:ExecutionUnit:num_runs"
  uint32_t aborts = 0;  // "ai:ExecutionUnit:num_aborts"
};

UnitCounters& GetUnitCounters();

// Reports the three counts as "counter" values, then sets them to 0.
void ReportUnitCounters(
    const std::function<void(const char* name, double value, const char* type)>& report);

}  // namespace veldrin::lua::ai
