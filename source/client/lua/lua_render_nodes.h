#pragma once

#include <string>

#include "lib/lua/luabind.h"

namespace veldrin::game_engine {
class RenderNode;
}

namespace veldrin::lua::client {

// The classes `RenderNode`, `RenderModel`, `TextNode` and `Billboard`, for
// the top level of the state. Each is held by std::shared_ptr of its facade
// class, so any function that returns a facade node reaches Lua as one.
luabind::scope RenderNodeClasses();

// The facade node a Lua value of any node class holds; throws when it holds
// none.
game_engine::RenderNode& NodeOf(const luabind::argument& self);

// The Lua value itself, for members that return their object.
luabind::object Itself(const luabind::argument& self);

// "[RenderNode(group)  #12 \"name\"]".
std::string NodeText(const game_engine::RenderNode& node);

}  // namespace veldrin::lua::client
