#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <absl/container/inlined_vector.h>

#include "core/deferred_base.h"
#include "core/log.h"
#include "core/promise.h"

namespace veldrin::core {

// The answer to work that finishes later. The worker reports progress
// (Notify), success (Resolve) or failure (Reject); waiters register
// callbacks, which are held until the outcome or, registered afterwards,
// fire at once or never. Callbacks run synchronously on the settling
// thread. No lock: one thread at a time uses a deferred (it may be handed
// to another thread through a queue).
template <typename T, typename E>
class Deferred : public DeferredBase, public IPromise<T, E> {
 public:
  using typename IPromise<T, E>::DoneCb;
  using typename IPromise<T, E>::ProgressCb;
  using typename IPromise<T, E>::FailCb;
  using typename IPromise<T, E>::AlwaysCb;

  explicit Deferred(std::string name) : DeferredBase(std::move(name)) {}
  // `failure` is what the deferred is rejected with when destroyed unsettled.
  // The name is taken as it is, not moved again on its way to the base.
  Deferred(std::string&& name, E failure)
      : DeferredBase(std::move(name)), error_(std::move(failure)) {
    LOG(deferred, 5) << LogLine("creating new deferred");
  }
  // The same with a failure that outlives the deferred (a constant), so
  // that no deferred keeps a copy.
  Deferred(std::string&& name, const E* failure)
      : DeferredBase(std::move(name)), failure_(failure) {
    LOG(deferred, 5) << LogLine("creating new deferred");
  }
  // A deferred destroyed while still waiting rejects itself, so its fail
  // and always callbacks always hear of it.
  virtual ~Deferred() {
    if (!IsWaiting(state_)) return;
    LOG(deferred, 5) << LogLine(
        "rejecting deferred being destroying in wait state (this is probably an error!)");
    Reject(failure_ ? *failure_ : error_);
  }

  void Done(DoneCb cb) override;
  void Progress(ProgressCb cb) override;
  void Fail(FailCb cb) override;
  void Always(AlwaysCb cb) override;

  void Notify(T value);
  void Resolve(T value);
  void Reject(const E& error);

  State GetState() const { return state_; }
  const char* GetStateName() const { return DeferredBase::GetStateName(state_); }

 protected:
  // For a deferred whose waiters go before its outcome: forgets their
  // callbacks uncalled, so that its destruction rejects into nothing.
  void ForgetCallbacks() { ReleaseCallbacks(); }

 private:
  // Most deferreds get one callback of a kind, held without a heap block.
  template <typename Cb>
  using Callbacks = absl::InlinedVector<Cb, 1>;

  bool HasCallbacks() const {
    return !alwaysCbs_.empty() || !doneCbs_.empty() || !progressCbs_.empty() || !failCbs_.empty();
  }
  // Empties every list once settled; returns the always callbacks to run.
  Callbacks<AlwaysCb> ReleaseCallbacks();
  static void RunAlways(const Callbacks<AlwaysCb>& always, const LifeWatch& watch);
  // The result while the done callbacks read it from Resolve's frame.
  const T& GetResult() const { return lentResult_ ? *lentResult_ : *value_; }

  // Lends Resolve's own copy of the result while the done callbacks run,
  // so that one freeing the deferred still reads it; the result moves into
  // the deferred afterwards, also when a callback throws.
  class ResultLoan {
   public:
    ResultLoan(Deferred& owner, T& result, const LifeWatch& watch)
        : owner_(owner), result_(result), watch_(watch) {
      owner_.lentResult_ = &result_;
    }
    ~ResultLoan() {
      if (!watch_.IsAlive()) return;
      owner_.value_ = std::move(result_);
      owner_.lentResult_ = nullptr;
    }
    ResultLoan(const ResultLoan&) = delete;
    ResultLoan& operator=(const ResultLoan&) = delete;

   private:
    Deferred& owner_;
    T& result_;
    const LifeWatch& watch_;
  };

  Callbacks<AlwaysCb> alwaysCbs_;
  Callbacks<DoneCb> doneCbs_;
  Callbacks<ProgressCb> progressCbs_;
  Callbacks<FailCb> failCbs_;
  // The last progress value, then the result; none until one arrives (a
  // default value is never read, and some cost a heap block).
  std::optional<T> value_;
  const T* lentResult_ = nullptr;
  E error_{};  // until rejected, what destruction rejects with unless failure_ is set
  const E* failure_ = nullptr;
  State state_ = State::Initialized;
};

template <typename T, typename E>
void Deferred<T, E>::Done(DoneCb cb) {
  if (state_ == State::Rejected) return;
  if (state_ == State::Resolved) {
    LOG(deferred, 5) << LogLine("done called while resolved. firing cb.");
    cb(GetResult());
    return;
  }
  LOG(deferred, 5) << LogLine("done called while waiting. buffering cb.");
  doneCbs_.push_back(std::move(cb));
}

template <typename T, typename E>
void Deferred<T, E>::Progress(ProgressCb cb) {
  if (!IsWaiting(state_)) return;
  LOG(deferred, 5) << LogLine("progress called while waiting. buffering cb.");
  progressCbs_.push_back(cb);
  if (state_ != State::InProgress) return;
  // A late listener sees the latest progress first.
  LOG(deferred, 5) << LogLine("notifying progress of last notify state");
  cb(*value_);
}

template <typename T, typename E>
void Deferred<T, E>::Fail(FailCb cb) {
  if (state_ == State::Resolved) return;
  if (state_ == State::Rejected) {
    LOG(deferred, 5) << LogLine("fail called while rejected. firing cb.");
    cb(error_);
    return;
  }
  LOG(deferred, 5) << LogLine("fail called while waiting. buffering cb.");
  failCbs_.push_back(std::move(cb));
}

template <typename T, typename E>
void Deferred<T, E>::Always(AlwaysCb cb) {
  if (!IsWaiting(state_)) {
    LOG(deferred, 5) << LogLine("always called in non-wait state. firing cb.");
    cb();
    return;
  }
  LOG(deferred, 5) << LogLine("always called while waiting. buffering cb.");
  alwaysCbs_.push_back(std::move(cb));
}

template <typename T, typename E>
void Deferred<T, E>::Notify(T value) {
  if (!IsWaiting(state_)) {
    LOG(deferred, 1) << LogLine("notify called in non-wait state!");
    return;
  }
  LOG(deferred, 5) << LogLine("notify called in wait state. firing all progress cbs.");
  LifeWatch watch(*this);
  try {
    // Callbacks added meanwhile wait for the next value. Each runs from a
    // copy: one that adds a callback may move the array under itself, one
    // that settles the deferred empties it, and one that drops the last
    // reference frees it.
    const size_t count = progressCbs_.size();
    for (size_t i = 0; i < count; ++i) {
      const ProgressCb cb = progressCbs_[i];
      cb(value);
      if (!watch.IsAlive() || !IsWaiting(state_)) return;
    }
  } catch (const std::exception& error) {
    LOG(deferred, 1) << watch.GetLogPrefix() << " caught exception in Notify: " << error.what();
    return;
  }
  value_ = std::move(value);
  state_ = State::InProgress;
}

template <typename T, typename E>
void Deferred<T, E>::Resolve(T value) {
  if (!IsWaiting(state_)) {
    LOG(deferred, 1) << LogLine("resolve called in non-wait state!");
    return;
  }
  LOG(deferred, 5) << LogLine("resolve called in wait state. firing all done cbs.");
  // Settled before any callback runs: a callback that settles again only
  // gets the non-wait line, and one registered meanwhile fires at once or
  // never, so the lists can be taken out first. A callback may drop the
  // last reference to this deferred: from here on only locals are touched,
  // and the callbacks read the result from this frame.
  state_ = State::Resolved;
  if (!HasCallbacks()) {
    value_ = std::move(value);
    return;
  }
  const Callbacks<DoneCb> done = std::move(doneCbs_);
  const Callbacks<AlwaysCb> always = ReleaseCallbacks();
  const LifeWatch watch(*this);
  if (done.empty()) {
    value_ = std::move(value);
  } else {
    const ResultLoan loan(*this, value, watch);
    try {
      for (const DoneCb& cb : done) cb(value);
    } catch (const std::exception& error) {
      LOG(deferred, 1) << watch.GetLogPrefix() << " caught exception in Resolve: " << error.what();
      return;
    }
  }
  RunAlways(always, watch);
}

template <typename T, typename E>
void Deferred<T, E>::Reject(const E& error) {
  if (!IsWaiting(state_)) {
    LOG(deferred, 1) << LogLine("reject called in non-wait state!");
    return;
  }
  LOG(deferred, 5) << LogLine("reject called in wait state. firing all fail cbs.");
  // As in Resolve: nothing of the deferred is touched once callbacks run.
  state_ = State::Rejected;
  if (&error != &error_) error_ = error;
  if (!HasCallbacks()) return;
  const E failure = error_;
  const Callbacks<FailCb> fail = std::move(failCbs_);
  const Callbacks<AlwaysCb> always = ReleaseCallbacks();
  const LifeWatch watch(*this);
  try {
    for (const FailCb& cb : fail) cb(failure);
  } catch (const std::exception& caught) {
    LOG(deferred, 1) << watch.GetLogPrefix() << " caught exception in Reject: " << caught.what();
    return;
  }
  RunAlways(always, watch);
}

template <typename T, typename E>
auto Deferred<T, E>::ReleaseCallbacks() -> Callbacks<AlwaysCb> {
  Callbacks<AlwaysCb> always = std::move(alwaysCbs_);
  alwaysCbs_.clear();
  doneCbs_.clear();
  progressCbs_.clear();
  failCbs_.clear();
  return always;
}

template <typename T, typename E>
void Deferred<T, E>::RunAlways(const Callbacks<AlwaysCb>& always, const LifeWatch& watch) {
  try {
    for (const AlwaysCb& cb : always) cb();
  } catch (const std::exception& error) {
    LOG(deferred, 1) << watch.GetLogPrefix() << error.what();
  }
}

}  // namespace veldrin::core
