#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veldrin::rpc {

// Routes longer than this name no manifest function.
constexpr size_t kMaxModuleRouteLength = 8192;

struct ModuleRoute {
  std::string module;
  std::string function;
};

// "module:function", with the acceptance of "^([^:\\/]+):([^\\/]+)$"
// matched whole: the module holds no ":", "/" or "\", the function (which
// may hold colons) no "/" or "\". Matched by hand: routes come from pages
// and from the peer.
std::optional<ModuleRoute> MatchModuleRoute(std::string_view route);

}  // namespace veldrin::rpc
