#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veldrin::rpc {

// Request paths longer than this name no route.
constexpr size_t kMaxRoutePathLength = 8192;

// The route name of a browser path of the form "/r/<name>/<anything>", with
// the acceptance of the pattern "/r/([^/]*)/.*" matched whole: the name holds
// no "/", the rest no line break. Matched by hand: paths come from pages.
std::optional<std::string> MatchRoutePath(std::string_view path);

}  // namespace veldrin::rpc
