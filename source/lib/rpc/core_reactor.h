#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "lib/rpc/i_router.h"

namespace veldrin::rpc {

// The one dispatcher of a side: named routes (calls without an object only),
// then the routers in the order added, then the remote router. No lock: one
// thread uses it.
class CoreReactor {
 public:
  using RouteCallback = std::function<ReactorDeferredPtr(const Function&)>;

  // A callback returning a deferred is registered as it is; one returning
  // nothing, a JSON node, a string or a bool is answered by a new deferred,
  // already settled (see SettleRoute).
  template <typename F>
  void AddRoute(const std::string& route, F callback);
  void AddRoute(const std::string& route, RouteCallback callback);

  void AddRouter(const IRouterPtr& router);
  // The last router takes the removed one's place.
  void RemoveRouter(const IRouterPtr& router);
  void SetRemoteRouter(IRouterPtr router) { remote_router_ = std::move(router); }

  // Never empty; core::Exception when nobody answers.
  ReactorDeferredPtr Call(const Function& fn);
  ReactorDeferredPtr InstallTrace(const Trace& trace);
  // Never empty and never throws for want of an answer.
  ReactorDeferredPtr RemoveTrace(const UnTrace& untrace);

 private:
  template <typename F>
  static RouteCallback WrapRoute(F callback);

  IRouterPtr remote_router_;
  std::vector<IRouterPtr> routers_;
  absl::flat_hash_map<std::string, RouteCallback> routes_;
};

namespace detail {

ReactorDeferredPtr NewRouteDeferred(const Function& fn);
void SettleRoute(ReactorDeferred& deferred, const Function& fn);  // returned nothing
void SettleRoute(ReactorDeferred& deferred, const Function& fn, const json::Node& node);
void SettleRoute(ReactorDeferred& deferred, const Function& fn, const std::string& message);
void SettleRoute(ReactorDeferred& deferred, const Function& fn, bool result);

}  // namespace detail

template <typename F>
void CoreReactor::AddRoute(const std::string& route, F callback) {
  AddRoute(route, WrapRoute(std::move(callback)));
}

template <typename F>
CoreReactor::RouteCallback CoreReactor::WrapRoute(F callback) {
  using Result = std::decay_t<std::invoke_result_t<F&, const Function&>>;
  if constexpr (std::is_convertible_v<Result, ReactorDeferredPtr>) {
    return RouteCallback(std::move(callback));
  } else {
    static_assert(std::is_void_v<Result> || std::is_same_v<Result, json::Node> ||
                      std::is_same_v<Result, std::string> || std::is_same_v<Result, bool>,
                  "a route returns a deferred, nothing, a JSON node, a string or a bool");
    return [callback = std::move(callback)](const Function& fn) -> ReactorDeferredPtr {
      // Made first, so a callback that throws drops it unsettled.
      ReactorDeferredPtr deferred = detail::NewRouteDeferred(fn);
      if constexpr (std::is_void_v<Result>) {
        callback(fn);
        detail::SettleRoute(*deferred, fn);
      } else {
        detail::SettleRoute(*deferred, fn, callback(fn));
      }
      return deferred;
    };
  }
}

}  // namespace veldrin::rpc
