/*
 * Splits a route at its first colon into module and function, or gives nothing when it has no such
 * form: "a:b:c" becomes "a" and "b:c".
 */
#include "lib/rpc/lua/module_route.h"

namespace veldrin::rpc {

std::optional<ModuleRoute> MatchModuleRoute(std::string_view route) {
  if (route.size() > kMaxModuleRouteLength) return std::nullopt;
  // The module cannot hold a colon, so the first one ends it.
  const size_t colon = route.find(':');
  // Both parts need at least one character: ":f" and "m:" are refused.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == route.size()) {
    return std::nullopt;
  }
  const std::string_view module = route.substr(0, colon);
  const std::string_view function = route.substr(colon + 1);
  if (module.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
  if (function.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
  return ModuleRoute{std::string(module), std::string(function)};
}

}  // namespace veldrin::rpc
