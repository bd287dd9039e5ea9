#pragma once

#include <string>

#include "lib/rpc/reactor_deferred.h"
#include "lib/rpc/request.h"

namespace veldrin::rpc {

// Whatever answers requests. An empty answer means "not mine": the reactor
// asks the next router. Routers are released through their own type, so the
// destructor is protected rather than virtual.
class IRouter {
 public:
  virtual ReactorDeferredPtr Call(const Function& fn);
  virtual ReactorDeferredPtr InstallTrace(const Trace& trace);
  virtual ReactorDeferredPtr RemoveTrace(const UnTrace& untrace);
  // Why a call this router declined is no one's on this side, when it
  // knows (a function of the other side's); empty otherwise.
  virtual std::string WhyNotHere(const Function& fn);

 protected:
  IRouter() = default;
  IRouter(const IRouter&) = default;
  IRouter& operator=(const IRouter&) = default;
  ~IRouter() = default;
};
using IRouterPtr = std::shared_ptr<IRouter>;

}  // namespace veldrin::rpc
