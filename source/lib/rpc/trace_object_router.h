#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "dm/object.h"
#include "dm/store.h"
#include "dm/trace.h"
#include "lib/rpc/i_router.h"

namespace veldrin::rpc {

// Serves traces of the objects of one store by address: the deferred gets
// the object's JSON at once and after every change, and is rejected with {}
// when the object goes. Serves no calls.
class TraceObjectRouter : public IRouter {
 public:
  // The store must outlive the router.
  explicit TraceObjectRouter(dm::Store& store);
  // Ends every trace; deferreds still waiting are rejected with {}.
  ~TraceObjectRouter();
  TraceObjectRouter(const TraceObjectRouter&) = delete;
  TraceObjectRouter& operator=(const TraceObjectRouter&) = delete;

  ReactorDeferredPtr InstallTrace(const Trace& trace) override;
  ReactorDeferredPtr RemoveTrace(const UnTrace& untrace) override;

  // Installs the pending requests whose objects have arrived.
  void InstallPendingTraces();

  size_t GetTraceCount() const { return traces_.size(); }
  size_t GetPendingTraceCount() const { return pending_traces_.size(); }

 private:
  struct InstalledTrace {
    std::weak_ptr<dm::Object> object;
    ReactorDeferredPtr deferred;
    std::shared_ptr<dm::Trace> trace;
    std::vector<int32_t> call_ids;
  };
  struct PendingTrace {
    ReactorDeferredPtr deferred;
    int32_t call_id;
  };

  ReactorDeferredPtr FindInstalledTrace(const Trace& trace);
  void InstallObjectTrace(const std::string& uri, const ReactorDeferredPtr& deferred,
                          const std::shared_ptr<dm::Object>& obj, int32_t callId);
  // A pending request on an address traced meanwhile joins that trace.
  void JoinInstalledTrace(InstalledTrace& installed, const PendingTrace& pending);
  void OnModified(const std::string& uri, const std::weak_ptr<dm::Object>& object,
                  const std::weak_ptr<ReactorDeferred>& deferred);
  void OnDestroyed(const std::string& uri, const std::weak_ptr<ReactorDeferred>& deferred);

  dm::Store& store_;
  absl::flat_hash_map<std::string, InstalledTrace> traces_;
  absl::flat_hash_map<std::string, PendingTrace> pending_traces_;
};

}  // namespace veldrin::rpc
