#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <absl/container/flat_hash_map.h>

#include "lib/json/node.h"
#include "lib/rpc/core_reactor.h"

namespace veldrin::dm {
class Store;
}
namespace veldrin::res {
class ResourceManager;
}

namespace veldrin::rpc {

// The user interface's way in: calls from "/r/call" requests go to the core
// reactor; calls that settle later reach the page as events, collected with
// "veldrin:get_events"; every other path is a file of the mods. Client
// thread only, but GetResourceFile, which touches no member, also serves the
// browser's thread.
class HttpReactor {
 public:
  // `core` and `resources` must outlive the reactor; addresses in the game
  // store (by its name) are traced as objects rather than files. The
  // client's game store is made again for every game, so the reactor keeps
  // only its name.
  HttpReactor(CoreReactor& core, res::ResourceManager& resources, dm::Store& gameStore);
  HttpReactor(CoreReactor& core, res::ResourceManager& resources, std::string gameStoreName);
  ~HttpReactor();
  HttpReactor(const HttpReactor&) = delete;
  HttpReactor& operator=(const HttpReactor&) = delete;

  // Empty when the call could not be built or dispatched (logged).
  ReactorDeferredPtr Call(const json::Node& query, const std::string& postData);
  ReactorDeferredPtr GetEvents(const Function& fn);
  void FlushEvents();
  void QueueEvent(const std::string& type, const json::Node& data);

  // True with status 200 and the body, false with 404 and the error text.
  bool GetResourceFile(const std::string& path, int& status, std::string& body, std::string& mime);
  void GetMimeType(const std::string& path, std::string& mime);
  // A ".json" resource is answered by one notification of its merged JSON;
  // anything else goes to the core reactor.
  ReactorDeferredPtr TraceJsonFile(const Trace& trace);

  size_t GetPendingDeferredCount() const { return _pendingDeferreds.size(); }

 private:
  ReactorDeferredPtr CreateDeferredResponse(const Function& fn, const ReactorDeferredPtr& d);
  void QueueCallEvent(const std::string& type, int32_t callId, const json::Node& payload);

  // What the route and the callbacks left on deferreds hold: they do
  // nothing once the reactor is gone.
  std::shared_ptr<HttpReactor*> _self;
  CoreReactor& _coreReactor;
  res::ResourceManager& _resources;
  std::string _gameStoreName;
  ReactorDeferredPtr _getEventsDeferred;
  json::Node _queuedEvents{json::JSON_ARRAY};
  absl::flat_hash_map<int32_t, ReactorDeferredPtr> _pendingDeferreds;
};

}  // namespace veldrin::rpc
