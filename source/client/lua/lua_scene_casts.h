#pragma once

#include <optional>

#include "client/renderer/scene_query.h"
#include "lib/lua/luabind.h"

namespace veldrin::lua::client {

// The namespace `scene`, for `_veldrin.renderer`: `RaycastResultEntry`,
// `RaycastResult`, `cast_screen_ray`, `cast_ray` and `get_screen_ray`.
luabind::scope SceneCasts();

// The scene query of the client whose parts L carries: the facade's
// renderer, the client's node registry, and hits only once the render
// entity of the "game" store's root exists. Empty without a client or a
// renderer. The client's own `query_scene` casts through it too.
std::optional<::veldrin::client::SceneQuery> MakeClientSceneQuery(lua_State* L);

}  // namespace veldrin::lua::client
