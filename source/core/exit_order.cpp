/*
 * Collects exit-time destructions by slot and runs them from a single exit handler, which the
 * first registration installs.
 */
#include "core/exit_order.h"

#include <cstdlib>

namespace veldrin::core {

void ExitOrder::Register(ExitSlot slot, std::function<void()> destroy) {
  std::lock_guard<std::mutex> hold(mutex_);
  slots_[static_cast<int>(slot)].push_back(std::move(destroy));
}

void ExitOrder::Run() {
  for (int slot = static_cast<int>(ExitSlot::kCount) - 1; slot >= 0; --slot) {
    std::vector<std::function<void()>> destroys;
    {
      // Only the swap is locked: a destruction that calls Register would otherwise deadlock on
      // this mutex. What it adds to a lower slot still runs in this pass.
      std::lock_guard<std::mutex> hold(mutex_);
      destroys.swap(slots_[slot]);
    }
    for (auto i = destroys.rbegin(); i != destroys.rend(); ++i) (*i)();
  }
}

namespace {

// Never destroyed itself: it runs from the exit handler.
ExitOrder& ProcessOrder() {
  static ExitOrder* order = [] {
    auto* made = new ExitOrder;
    std::atexit([] { ProcessOrder().Run(); });
    return made;
  }();
  return *order;
}

}  // namespace

void RegisterExitDestruction(ExitSlot slot, std::function<void()> destroy) {
  ProcessOrder().Register(slot, std::move(destroy));
}

}  // namespace veldrin::core
