/*
 * Gives each deferred its id and log prefix, and tells a call that is running callbacks when one
 * of them destroys the deferred. Such a call keeps a LifeWatch on its stack. The watches form a
 * list that starts at watches_, and the destructor walks it to mark each one dead.
 */
#include "core/deferred_base.h"

#include <atomic>
#include <charconv>
#include <ostream>
#include <sstream>

#include "core/log.h"

namespace veldrin::core {
namespace {

// Shared by both threads; ids are never reused.
std::atomic<int32_t> nextId{1};

}  // namespace

DeferredBase::DeferredBase(std::string&& name)
    : name_(std::move(name)), id_(nextId.fetch_add(1, std::memory_order_relaxed)) {
  LOG(deferred, 5) << LogLine("creating new deferred");
}

DeferredBase::~DeferredBase() {
  LOG(deferred, 5) << LogLine("deferred destroyed");
  if (!watches_) return;
  // Built here only: a settling call needs it when a callback throws.
  const std::string prefix = GetLogPrefix();
  // Calls can nest, as when a Notify callback calls Resolve: both watches are in the list, and
  // both callers must learn of the loss.
  for (LifeWatch* watch = watches_; watch; watch = watch->outer_) {
    watch->watched_ = nullptr;
    watch->lostPrefix_ = prefix;
  }
}

DeferredBase::LifeWatch::LifeWatch(DeferredBase& watched)
    : watched_(&watched), outer_(watched.watches_) {
  watched.watches_ = this;
}

DeferredBase::LifeWatch::~LifeWatch() {
  // Watches end in the reverse order of their making, so this one is the head. Once the deferred
  // is gone there is no list to mend.
  if (watched_) watched_->watches_ = outer_;
}

std::string DeferredBase::GetLogPrefix() const {
  std::ostringstream prefix;
  prefix << LogPrefix();
  return prefix.str();
}

std::ostream& DeferredBase::WritePrefix(std::ostream& out, LogPrefixText prefix) {
  const DeferredBase& deferred = prefix.deferred;
  // The longest int32_t, "-2147483648", takes 11 characters.
  char digits[12];
  const char* const end = std::to_chars(digits, digits + sizeof digits, deferred.id_).ptr;
  out.write("[deferred ", 10).write(digits, end - digits).put(' ');
  if (!deferred.name_.empty()) {
    out.put('\'').write(deferred.name_.data(), std::streamsize(deferred.name_.size())).put('\'');
  }
  out.write("] ", 2);
  return prefix.text ? out << prefix.text : out;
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
