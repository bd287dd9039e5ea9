#pragma once

#include "lib/lua/luabind.h"

// The classes of rotations, rays and meshes.
namespace veldrin::lua::csg {

luabind::scope RegisterQuaternion(lua_State* L);
luabind::scope RegisterRay3(lua_State* L);
// Vertex and Mesh.
luabind::scope RegisterMesh(lua_State* L);

}  // namespace veldrin::lua::csg
