#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace veldrin::core {

// What every deferred shares whatever its value types: the process-wide id,
// the name and the prefix of its log lines.
class DeferredBase {
 public:
  enum class State : int32_t { Initialized = 0, InProgress = 1, Resolved = 2, Rejected = 3 };

  DeferredBase(const DeferredBase&) = delete;
  DeferredBase& operator=(const DeferredBase&) = delete;

  int32_t GetId() const { return id_; }
  const std::string& GetName() const { return name_; }
  // "[deferred 7 'x'] ", or "[deferred 8 ] " without a name.
  std::string GetLogPrefix() const;
  // The same text streamed into a line as it is written, with no string of
  // its own, and what follows it.
  struct LogPrefixText {
    const DeferredBase& deferred;
    const char* text = nullptr;
  };
  LogPrefixText LogPrefix() const { return {*this}; }
  // The prefix and `text` as one operand: a line admitted but written
  // nowhere streams neither.
  LogPrefixText LogLine(const char* text) const { return {*this, text}; }
  // Most lines are admitted but written nowhere (no sink yet): nothing to
  // build, and no call to find that out.
  friend std::ostream& operator<<(std::ostream& out, LogPrefixText prefix) {
    return out ? WritePrefix(out, prefix) : out;
  }

  static const char* GetStateName(State state);
  static bool IsWaiting(State state) {
    return state == State::Initialized || state == State::InProgress;
  }

 protected:
  explicit DeferredBase(std::string&& name);
  ~DeferredBase();

  // Held by a call while it runs callbacks: one of them may drop the last
  // reference to the deferred, and the call must then touch none of it.
  class LifeWatch {
   public:
    explicit LifeWatch(DeferredBase& watched);
    ~LifeWatch();
    LifeWatch(const LifeWatch&) = delete;
    LifeWatch& operator=(const LifeWatch&) = delete;

    bool IsAlive() const { return watched_ != nullptr; }
    // The watched deferred's prefix, kept when it is destroyed meanwhile.
    std::string GetLogPrefix() const { return watched_ ? watched_->GetLogPrefix() : lostPrefix_; }

   private:
    friend class DeferredBase;
    DeferredBase* watched_;
    LifeWatch* outer_;  // the watch of a call further up the stack
    std::string lostPrefix_;
  };

 private:
  static std::ostream& WritePrefix(std::ostream& out, LogPrefixText prefix);

  std::string name_;
  int32_t id_;
  LifeWatch* watches_ = nullptr;  // innermost first
};

}  // namespace veldrin::core
