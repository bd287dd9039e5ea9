#pragma once

#include "lib/lua/luabind.h"

namespace veldrin::lua::client {

// The classes of a cubemitter and the sections of its document:
// `Cubemitter`, `CubemitterParticleData`, `CubemitterEmissionData`,
// `CubemitterDataCurveF` and `CubemitterDataF`, each held by shared
// pointer. They belong in `_veldrin.renderer` of the client's state.
luabind::scope CubemitterClasses();

}  // namespace veldrin::lua::client
