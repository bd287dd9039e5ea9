#pragma once

#include "lib/lua/luabind.h"

namespace veldrin::lua::client {

// `set_route_handler` and the class `HttpDeferred`, for `_veldrin.client`:
// a script answers the page's requests "/r/<name>/..." of its route on the
// client thread, with the path, the query and the request's deferred.
luabind::scope RouteBindings();

}  // namespace veldrin::lua::client
