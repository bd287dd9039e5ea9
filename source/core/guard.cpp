/*
 * Hands undo callbacks from guard to guard and runs them from whichever holds them last. Each
 * transfer empties its source, so no callback runs twice. Ids come from one process-wide counter
 * and stay with the guard object when its callbacks move.
 */
#include "core/guard.h"

#include <atomic>

#include "core/log.h"

namespace veldrin::core {
namespace {

std::atomic<uint32_t> nextId{1};

uint32_t TakeId() { return nextId.fetch_add(1); }

}  // namespace

Guard::Guard() : id_(TakeId()) {}

Guard::Guard(std::function<void()> callback) : id_(TakeId()) {
  callbacks_.push_back(std::move(callback));
}

Guard::Guard(Guard&& other) : id_(TakeId()), callbacks_(std::move(other.callbacks_)) {
  other.callbacks_.clear();
}

Guard& Guard::operator=(Guard&& other) {
  if (this == &other) return *this;
  // Undoes the subscription held so far, whose callbacks the next line would otherwise drop
  // without running.
  Clear();
  callbacks_ = std::move(other.callbacks_);
  other.callbacks_.clear();
  return *this;
}

Guard::~Guard() {
  LOG(core.guard, 5) << "destroying guard " << id_;
  Clear();
}

Guard& Guard::operator+=(Guard&& other) {
  // Appending to itself would grow the vector under the loop, then clear it.
  if (this == &other) return *this;
  for (auto& callback : other.callbacks_) callbacks_.push_back(std::move(callback));
  other.callbacks_.clear();
  return *this;
}

void Guard::Clear() {
  // Taken out first, so a callback that throws leaves no half-run list.
  std::vector<std::function<void()>> callbacks = std::move(callbacks_);
  callbacks_.clear();
  for (auto& callback : callbacks) callback();
}

}  // namespace veldrin::core
