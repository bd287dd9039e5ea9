/*
 * Answers every request with "not mine", so a router overrides only the kinds of request it
 * serves.
 */
#include "lib/rpc/i_router.h"

namespace veldrin::rpc {

ReactorDeferredPtr IRouter::Call(const Function&) { return nullptr; }
ReactorDeferredPtr IRouter::InstallTrace(const Trace&) { return nullptr; }
ReactorDeferredPtr IRouter::RemoveTrace(const UnTrace&) { return nullptr; }
std::string IRouter::WhyNotHere(const Function&) { return std::string(); }

}  // namespace veldrin::rpc
