#pragma once

#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "lib/lua/luabind.h"

namespace veldrin::lua::om {

// Region3BoxedTiled over a store map of boxed tiles, Region3Tiled over an
// in-memory one: what a script may do with the tiled regions it is handed.
// A region whose owner released its map raises "invalid reference in
// <class>::<member>".
template <typename Tiled>
luabind::scope RegisterTiledRegionClass(const char* name);
// TerrainRingTesselator and its tesselate.
luabind::scope RegisterTerrainRingTesselatorClass();

// Geometry from a script, before it reaches tiles or bounds: a NaN or
// infinite coordinate, or a box whose minimum lies above its maximum,
// raises std::invalid_argument naming `member`.
void CheckScriptPoint(const csg::Point3& point, const char* member);
void CheckScriptCube(const csg::Cube3& cube, const char* member);
void CheckScriptRegion(const csg::Region3& region, const char* member);

}  // namespace veldrin::lua::om
