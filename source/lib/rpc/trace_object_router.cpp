/*
 * Serves trace requests for objects in one store by turning the store's change callbacks into
 * notifications on a deferred. Installed traces are filed by address, and later requests for the
 * same address share the entry, which lists their call ids. When remote traces are enabled, a
 * request for a missing object waits in a second map until InstallPendingTraces finds the object.
 * An entry ends when its last call id is removed, its object is destroyed or the router goes away;
 * the last two reject the deferred with an empty node.
 */
#include "lib/rpc/trace_object_router.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/assert.h"
#include "core/config.h"
#include "core/log.h"
#include "dm/boxed.h"

namespace veldrin::rpc {
namespace {

constexpr const char* kSourceName = "source/lib/rpc/trace_object_router";
constexpr const char* kTraceReason = "rpc";
constexpr int kTraceCategory = 3;
// Must agree with the Boxed<json::Node, 1027> cast in ObjectState, which relies on this type check
// alone.
constexpr dm::ObjectType kJsonBoxType = 1027;

// Builds the whole state, not a difference. A JSON box holding {"hp":10} gives that document plus
// the keys GetDebugJson adds; other objects start from an empty node.
json::Node ObjectState(const dm::Object& obj) {
  json::Node state;
  if (obj.GetObjectType() == kJsonBoxType) {
    const json::Node& document = static_cast<const dm::Boxed<json::Node, 1027>&>(obj).Get();
    // A document that is a bare value cannot carry the keys below.
    if (document.GetType() == json::JSON_NODE || document.GetType() == json::JSON_ARRAY) {
      state = document;
    }
  }
  obj.GetDebugJson(state);
  return state;
}

}  // namespace

TraceObjectRouter::TraceObjectRouter(dm::Store& store) : store_(store) {}

TraceObjectRouter::~TraceObjectRouter() {
  // Moved out first: a rejection's callbacks may reach back into routers.
  auto traces = std::move(traces_);
  auto pending = std::move(pending_traces_);
  traces_.clear();
  pending_traces_.clear();
  for (auto& [uri, installed] : traces) {
    // Released before the rejection, so that a callback changing the object cannot come back
    // through this trace into a router being destroyed.
    installed.trace.reset();
    installed.deferred->Reject(json::Node());
  }
  for (auto& [uri, request] : pending) request.deferred->Reject(json::Node());
}

ReactorDeferredPtr TraceObjectRouter::InstallTrace(const Trace& trace) {
  // Comes before the address check and the lookup, so a repeated request costs one map search and
  // keeps the existing deferred.
  if (ReactorDeferredPtr shared = FindInstalledTrace(trace)) return shared;
  if (!store_.IsValidStoreAddress(trace.object)) return nullptr;
  const std::shared_ptr<dm::Object> obj = store_.FetchObjectByAddress(trace.object);
  if (obj) {
    auto deferred = std::make_shared<ReactorDeferred>(ToString(trace));
    InstallObjectTrace(trace.object, deferred, obj, trace.call_id);
    return deferred;
  }
  // Null tells the caller that this router does not take the request. With the setting on, a valid
  // address without an object is kept as pending instead.
  if (!core::Config::GetInstance().Get<bool>("enable_remote_traces", false)) return nullptr;
  auto deferred = std::make_shared<ReactorDeferred>(ToString(trace));
  pending_traces_[trace.object] = PendingTrace{deferred, trace.call_id};
  return deferred;
}

// More than a lookup: a hit also records the call id, so each successful request needs its own
// RemoveTrace.
ReactorDeferredPtr TraceObjectRouter::FindInstalledTrace(const Trace& trace) {
  const auto found = traces_.find(trace.object);
  if (found == traces_.end()) return nullptr;
  // An entry whose object has died cannot be shared. Dropping it lets InstallTrace look the
  // address up afresh.
  if (found->second.object.expired()) {
    traces_.erase(found);
    return nullptr;
  }
  found->second.call_ids.push_back(trace.call_id);
  return found->second.deferred;
}

// Expects a live object and an address not yet in traces_; InstallPendingTraces erases an expired
// entry first for this reason.
void TraceObjectRouter::InstallObjectTrace(const std::string& uri,
                                           const ReactorDeferredPtr& deferred,
                                           const std::shared_ptr<dm::Object>& obj, int32_t callId) {
  ASSERT_AT(obj, kSourceName, __LINE__);
  if (traces_.contains(uri))
    core::FailAssertion("!stdutil::contains(traces_, uri)", kSourceName, __LINE__);
  // Filed only once the store gave a trace: a store without a tracer for the
  // category throws here and leaves no half-made entry behind.
  std::shared_ptr<dm::Trace> trace = obj->TraceObjectChanges(kTraceReason, kTraceCategory);
  InstalledTrace& installed = traces_[uri];
  installed.object = obj;
  installed.deferred = deferred;
  installed.trace = trace;
  installed.call_ids.push_back(callId);

  // The callbacks hold weak pointers, so a trace keeps neither its object nor its deferred alive.
  const std::weak_ptr<dm::Object> weakObject = obj;
  const std::weak_ptr<ReactorDeferred> weakDeferred = deferred;
  trace->SetModifiedCallback(
      [this, uri, weakObject, weakDeferred] { OnModified(uri, weakObject, weakDeferred); });
  trace->SetDestroyedCallback([this, uri, weakDeferred] { OnDestroyed(uri, weakDeferred); });
  trace->ClearCachedState();
  // Sends the first state, so it has to follow the setting of the callbacks. The deferred has
  // therefore been notified before the requester receives it.
  trace->SignalObjectState();
}

// Sends the full state while both ends exist. If either is gone the entry is erased, and a
// deferred that is still alive is rejected first.
void TraceObjectRouter::OnModified(const std::string& uri, const std::weak_ptr<dm::Object>& object,
                                   const std::weak_ptr<ReactorDeferred>& deferred) {
  const std::shared_ptr<dm::Object> obj = object.lock();
  const ReactorDeferredPtr target = deferred.lock();
  if (obj && target) {
    target->Notify(ObjectState(*obj));
    return;
  }
  if (target) target->Reject(json::Node());
  traces_.erase(uri);
}

void TraceObjectRouter::OnDestroyed(const std::string& uri,
                                    const std::weak_ptr<ReactorDeferred>& deferred) {
  if (const ReactorDeferredPtr target = deferred.lock()) target->Reject(json::Node());
  traces_.erase(uri);
}

// Links a request that waited to a trace someone else installed meanwhile. Its deferred stays a
// separate one, fed with the states and the failure of the installed one; the last state is
// replayed on joining. The weak pointer means the link does not keep an abandoned request alive.
void TraceObjectRouter::JoinInstalledTrace(InstalledTrace& installed, const PendingTrace& pending) {
  installed.call_ids.push_back(pending.call_id);
  const std::weak_ptr<ReactorDeferred> weak = pending.deferred;
  installed.deferred->Progress(ReactorDeferred::ProgressCb([weak](const std::string& state) {
    if (const ReactorDeferredPtr target = weak.lock()) target->Notify(state);
  }));
  installed.deferred->Fail(ReactorDeferred::FailCb([weak](const std::string& error) {
    if (const ReactorDeferredPtr target = weak.lock()) target->Reject(error);
  }));
}

void TraceObjectRouter::InstallPendingTraces() {
  // In address order, from a snapshot: installing runs callbacks that may
  // file new pending requests.
  std::map<std::string, PendingTrace> snapshot(pending_traces_.begin(), pending_traces_.end());
  // Has to come before the use_count() test below. While both maps hold a deferred its count is at
  // least 2; after the clear, a count of 1 means that only the snapshot is left.
  pending_traces_.clear();
  for (auto& [uri, request] : snapshot) {
    const ReactorDeferredPtr& deferred = request.deferred;
    // Drops requests that are already settled or that nobody else holds any more.
    if (!core::DeferredBase::IsWaiting(deferred->GetState()) || deferred.use_count() == 1) {
      continue;
    }
    const std::shared_ptr<dm::Object> obj = store_.FetchObjectByAddress(uri);
    if (!obj) {
      // A newer request filed meanwhile takes the place.
      pending_traces_.try_emplace(uri, std::move(request));
      continue;
    }
    const auto installed = traces_.find(uri);
    // A direct request may have installed this address after the object arrived, so the pending
    // one joins it instead of filing a second trace.
    if (installed != traces_.end() && !installed->second.object.expired()) {
      JoinInstalledTrace(installed->second, request);
    } else {
      if (installed != traces_.end()) traces_.erase(installed);
      InstallObjectTrace(uri, deferred, obj, request.call_id);
    }
  }
}

ReactorDeferredPtr TraceObjectRouter::RemoveTrace(const UnTrace& untrace) {
  const auto found = traces_.find(untrace.object);
  if (found == traces_.end()) return nullptr;
  std::vector<int32_t>& ids = found->second.call_ids;
  // Takes out one occurrence only: with ids 7, 7 the first removal of 7 leaves the trace running.
  const auto id = std::find(ids.begin(), ids.end(), untrace.call_id);
  if (id != ids.end()) {
    ids.erase(id);
  } else {
    LOG(rpc, 5) << "TraceObjectRouter did not find callid " << untrace.call_id
                << " for trace uri: " << untrace.object;
  }
  // Releases the store's trace and the router's hold on the deferred without settling it. The ids
  // reference is dead from here on.
  if (ids.empty()) traces_.erase(found);
  auto removed = std::make_shared<ReactorDeferred>("remove trace");
  // The answer is the same whether or not the id was found; only the log tells the two apart.
  removed->ResolveWithMsg("trace " + std::to_string(untrace.call_id) + " removed");
  return removed;
}

}  // namespace veldrin::rpc
