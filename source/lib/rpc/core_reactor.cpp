/*
 * Passes calls and traces along a chain of handlers until one returns a deferred; a null result
 * means the handler declines. A call that names no object tries the local routes first, then come
 * the routers in list order and last the remote router. Traces skip the routes and go to the
 * remote router only when the configuration allows it. If nobody answers, Call and InstallTrace
 * throw, but RemoveTrace returns a resolved deferred. The detail functions settle a route's
 * deferred according to the kind of result.
 */
#include "lib/rpc/core_reactor.h"

#include <ostream>

#include "core/config.h"
#include "core/exception.h"
#include "core/log.h"
#include "core/stdutil.h"

namespace veldrin::rpc {
namespace {

// The dispatch line as one operand: where the line is admitted but written
// nowhere, its parts are not streamed one by one into a dead stream.
struct DispatchText {
  // Held by reference, so the text must be streamed while the function is still alive, as in the
  // single log statement in Call.
  const Function& fn;
};

std::ostream& operator<<(std::ostream& out, const DispatchText& text) {
  if (!out) return out;
  return out << "dispatching call '" << text.fn << "'...";
}

bool RemoteTracesEnabled() {
  return core::Config::GetInstance().Get<bool>("enable_remote_traces", false);
}

}  // namespace

void CoreReactor::AddRoute(const std::string& route, RouteCallback callback) {
  // When the key exists, try_emplace leaves the callback unmoved, which is why it can still be
  // moved into the old entry below.
  auto [entry, inserted] = routes_.try_emplace(route, std::move(callback));
  if (inserted) return;
  LOG(rpc, 3) << "overwriting existing route for " << route;
  entry->second = std::move(callback);
}

void CoreReactor::AddRouter(const IRouterPtr& router) { routers_.push_back(router); }

void CoreReactor::RemoveRouter(const IRouterPtr& router) {
  stdutil::FastRemoveUnique(routers_, router);
}

ReactorDeferredPtr CoreReactor::Call(const Function& fn) {
  LOG(rpc, 5) << DispatchText{fn};
  // A call on an object never reaches the routes, even if a route of the same name is registered.
  // A route that returns null lets the call go on to the routers.
  if (fn.object.empty()) {
    if (const auto route = routes_.find(fn.route); route != routes_.end()) {
      if (ReactorDeferredPtr result = route->second(fn)) return result;
    }
  }
  for (const IRouterPtr& router : routers_) {
    if (ReactorDeferredPtr result = router->Call(fn)) return result;
  }
  if (remote_router_) {
    if (ReactorDeferredPtr result = remote_router_->Call(fn)) return result;
  }
  // A function of the other side's, which this side cannot forward, says
  // so: "could not dispatch" alone reads as a misspelt route.
  for (const IRouterPtr& router : routers_) {
    // Asked only once everyone has declined, and the first router with a reason decides the error
    // text.
    const std::string why = router->WhyNotHere(fn);
    if (!why.empty()) throw core::Exception("could not dispatch " + ToString(fn) + ": " + why);
  }
  throw core::Exception("could not dispatch " + ToString(fn));
}

ReactorDeferredPtr CoreReactor::InstallTrace(const Trace& trace) {
  LOG(rpc, 5) << "dispatching trace '" << trace << "'...";
  for (const IRouterPtr& router : routers_) {
    if (ReactorDeferredPtr result = router->InstallTrace(trace)) return result;
  }
  // The setting is read only if there is a remote router, and it is off by default.
  if (remote_router_ && RemoteTracesEnabled()) {
    if (ReactorDeferredPtr result = remote_router_->InstallTrace(trace)) return result;
  }
  throw core::Exception("could not trace" + ToString(trace));
}

ReactorDeferredPtr CoreReactor::RemoveTrace(const UnTrace& untrace) {
  LOG(rpc, 5) << "removing trace '" << untrace << "'...";
  for (const IRouterPtr& router : routers_) {
    if (ReactorDeferredPtr result = router->RemoveTrace(untrace)) return result;
  }
  if (remote_router_ && RemoteTracesEnabled()) {
    if (ReactorDeferredPtr result = remote_router_->RemoveTrace(untrace)) return result;
  }
  const std::string message = "could not remove trace" + ToString(untrace);
  LOG(rpc, 3) << message;
  // Removing a trace that nobody claims is no error for the caller: the deferred resolves with the
  // same message that is logged.
  auto deferred = std::make_shared<ReactorDeferred>("core reactor remove trace");
  deferred->ResolveWithMsg(message);
  return deferred;
}

namespace detail {

ReactorDeferredPtr NewRouteDeferred(const Function& fn) {
  return std::make_shared<ReactorDeferred>(fn.route);
}

void SettleRoute(ReactorDeferred& deferred, const Function& fn) {
  deferred.ResolveWithMsg(fn.route + " completed");
}

void SettleRoute(ReactorDeferred& deferred, const Function&, const json::Node& node) {
  deferred.Resolve(node);
}

void SettleRoute(ReactorDeferred& deferred, const Function&, const std::string& message) {
  deferred.ResolveWithMsg(message);
}

void SettleRoute(ReactorDeferred& deferred, const Function& fn, bool result) {
  if (result) {
    deferred.ResolveWithMsg(fn.route + " returned true");
  } else {
    // Only a false result rejects: a route named save gives "save returned false", while true
    // resolves with "save returned true".
    deferred.RejectWithMsg(fn.route + " returned false");
  }
}

}  // namespace detail
}  // namespace veldrin::rpc
