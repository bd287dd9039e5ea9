/*
 * Takes the route name out of a request path by plain scanning, and copies the name only once
 * every check has passed.
 */
#include "lib/rpc/route_path.h"

namespace veldrin::rpc {

std::optional<std::string> MatchRoutePath(std::string_view path) {
  constexpr std::string_view kPrefix = "/r/";
  if (path.size() > kMaxRoutePathLength || path.substr(0, kPrefix.size()) != kPrefix) {
    return std::nullopt;
  }
  const std::string_view rest = path.substr(kPrefix.size());
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // "." stops at line terminators.
  if (rest.find_first_of("\r\n", slash + 1) != std::string_view::npos) return std::nullopt;
  // An empty name still matches: "/r//x" gives "", not nullopt.
  return std::string(rest.substr(0, slash));
}

}  // namespace veldrin::rpc
