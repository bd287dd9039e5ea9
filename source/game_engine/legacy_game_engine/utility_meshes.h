#pragma once

#include <functional>

#include "csg/color.h"
#include "csg/forward.h"
#include "csg/mesh.h"
#include "csg/point.h"

namespace veldrin::game_engine {

// The meshes of the helper nodes scripts draw into the world. All of them
// lie on the plane y = 0 facing up, the 2-D region's second axis as z,
// except the region faces, which follow the region.

// The dashed outline strip just inside the region's edges: dashes 0.5 long
// centred in each unit, 0.75 long from each corner. Coloured by the mesh's
// override colour.
void AddDesignationOutline(const csg::Region2& region, csg::Mesh& mesh);

// Diagonal bands where (x - x0) + (z - z0) lies between k + 0.5 and k + 1,
// per rectangle of the region, clipped to it. Coloured by the override.
void AddDesignationStripes(const csg::Region2& region, csg::Mesh& mesh);

// The region's bounds in the border colour with, when there is room, the
// inside (border width in from every side) in the fill colour.
void AddFramedRect(const csg::Region2& region, const csg::Color4& fill, const csg::Color4& border,
                   float borderWidth, csg::Mesh& mesh);

// Every visible face of the region in one colour.
void AddRegionFaces(const csg::Region3& region, const csg::Color4& color, csg::Mesh& mesh);

// Each distinct outline edge of the region once, shifted by (-0.5, 0, -0.5)
// as the line node draws boxes.
using OutlineLineCallback = std::function<void(const csg::Point3& from, const csg::Point3& to)>;
void ForEachOutlineLine(const csg::Region3& region, const OutlineLineCallback& callback);

}  // namespace veldrin::game_engine
