#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "lib/rpc/i_router.h"

namespace veldrin::rpc::testing {

// Turns "enable_remote_traces" on for one scope.
class ScopedRemoteTraces {
 public:
  explicit ScopedRemoteTraces(bool enabled = true) {
    core::Config::GetInstance().Set("enable_remote_traces", enabled);
  }
  ~ScopedRemoteTraces() { core::Config::GetInstance().Set("enable_remote_traces", false); }
  ScopedRemoteTraces(const ScopedRemoteTraces&) = delete;
  ScopedRemoteTraces& operator=(const ScopedRemoteTraces&) = delete;
};

// A router that answers what it is told to and records what it was asked.
class ScriptedRouter : public IRouter {
 public:
  explicit ScriptedRouter(std::string name) : name_(std::move(name)) {}

  ReactorDeferredPtr Call(const Function& fn) override {
    asked.push_back("call " + fn.route);
    return Answer(answerCalls);
  }
  ReactorDeferredPtr InstallTrace(const Trace& trace) override {
    asked.push_back("trace " + trace.object);
    return Answer(answerTraces);
  }
  ReactorDeferredPtr RemoveTrace(const UnTrace& untrace) override {
    asked.push_back("untrace " + untrace.object);
    return Answer(answerTraces);
  }

  bool answerCalls = false;
  bool answerTraces = false;
  std::vector<std::string> asked;

 private:
  ReactorDeferredPtr Answer(bool answer) const {
    if (!answer) return nullptr;
    auto deferred = std::make_shared<ReactorDeferred>(name_);
    deferred->ResolveWithMsg(name_);
    return deferred;
  }
  std::string name_;
};

// The text a deferred settled with ("done: ...", "fail: ..."), or "waiting".
// The callbacks own what they write to: a waiting deferred keeps them.
inline std::string Outcome(ReactorDeferred& deferred) {
  auto outcome = std::make_shared<std::string>("waiting");
  deferred.Done(
      ReactorDeferred::DoneCb([outcome](const std::string& v) { *outcome = "done: " + v; }));
  deferred.Fail(
      ReactorDeferred::FailCb([outcome](const std::string& e) { *outcome = "fail: " + e; }));
  return *outcome;
}

}  // namespace veldrin::rpc::testing
