#include "core/deferred_base.h"

#include <atomic>

#include "core/log.h"

namespace veldrin::core {
namespace {

// Shared by both threads; ids are never reused.
std::atomic<int32_t> nextId{1};

}  // namespace

DeferredBase::DeferredBase(std::string name)
    : name_(std::move(name)), id_(nextId.fetch_add(1, std::memory_order_relaxed)) {
  LOG(deferred, 5) << GetLogPrefix() << "creating new deferred";
}

DeferredBase::~DeferredBase() { LOG(deferred, 5) << GetLogPrefix() << "deferred destroyed"; }

std::string DeferredBase::GetLogPrefix() const {
  std::string prefix = "[deferred " + std::to_string(id_) + " ";
  if (!name_.empty()) prefix += "'" + name_ + "'";
  return prefix + "] ";
}

const char* DeferredBase::GetStateName(State state) {
  switch (state) {
    case State::Initialized:
      return "initialized";
    case State::InProgress:
      return "inprogress";
    case State::Resolved:
      return "resolved";
    case State::Rejected:
      return "rejected";
  }
  return "unknown";
}

}  // namespace veldrin::core
