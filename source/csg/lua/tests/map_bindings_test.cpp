// Arrays, height maps and edge maps as scripts use them.
#include <gtest/gtest.h>

#include "csg/lua/tests/script_fixture.h"

namespace veldrin::lua::csg::testing {
namespace {

using MapBindings = ScriptTest;

// The origin is rounded to a cell: with 10.5 the first column is 11, so reading 10 is out of
// bounds. A third argument to get is returned in place of that error, even for an array without
// cells, while set has no such fallback here. 65536 by 65536 is 2^32 cells, a product that wraps
// to 0 in 32 bits, so the size must be checked before it is multiplied as an int. Methods and
// arguments are passed to fails separately because placed:get(10, -3) would raise before fails was
// entered.
TEST_F(MapBindings, Array2DReadsAndWritesFromItsOrigin) {
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    local a = csg.Array2D(3, 2)
    assert(a:get_width() == 3 and a:get_height() == 2 and a:get(0, 0) == 0 and a:get(2, 1) == 0)
    assert(tostring(a) == '(Array2D width:3 height:2)')
    local filled = csg.Array2D(2, 2, 7)
    assert(filled:get(0, 0) == 7 and filled:get(1, 1) == 7)
    local placed = csg.Array2D(2, 2, csg.Point2(10.5, -3.5))
    placed:set(11, -3, 4)
    assert(placed:get(11, -3) == 4)
    assert(fails('get 10, -3 is out of bounds', placed.get, placed, 10, -3))
    assert(placed:get(10, -3, 99) == 99)
    local other = csg.Array2D(2, 2, csg.Point2(0, 0), 5)
    assert(fails('set 0, 2 is out of bounds', other.set, other, 0, 2, 1))
    assert(other:get(0, 0) == 5 and other:get(1, 1) == 5)
    local none = csg.Array2D(0, 0)
    assert(fails('is out of bounds', none.get, none, 0, 0) and none:get(0, 0, 3) == 3)
    assert(fails('Array2D size out of range: -1, 2', csg.Array2D, -1, 2))
    assert(fails('Array2D size out of range: 65536, 65536', csg.Array2D, 65536, 65536))
    assert(fails('No matching overload', a.get, a, 'x', 0))
  )"),
            "");
}

// A height map is square, so the one size stands for both sides and the error text repeats it.
// Valid indexes for size 16 are 0 to 15 on both axes. Size 0 is accepted, -4 is not, and 100000 is
// refused because its square, 10^10, is past what an int holds.
TEST_F(MapBindings, HeightMapsAreCheckedAsArraysAre) {
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    local map = csg.HeightMap(16, 1)
    assert(tostring(map) == '(HeightMap size:16)' and map:size() == 16)
    map:set(15, 15, 2.5)
    assert(map:get(15, 15) == 2.5 and map:get(0, 0) == 0)
    assert(fails('get 16, 0 is out of bounds', map.get, map, 16, 0))
    assert(fails('set -1, 0 is out of bounds', map.set, map, -1, 0, 1))
    assert(fails('HeightMap size out of range: -4, -4', csg.HeightMap, -4, 1))
    assert(fails('HeightMap size out of range: 100000, 100000', csg.HeightMap, 100000, 1))
    assert(tostring(csg.HeightMap(0, 1)) == '(HeightMap size:0)')
  )"),
            "");
}

// Heights become tags and neighbouring cells of equal height become one rectangle, scaled by the
// cell size: 2 samples of size 3 give one 6 by 6 rectangle. The conversion adds to the region, so
// the rectangle tagged 9 stays in front. Heights are cut toward zero before they are compared,
// which is why 1.9 and 1.2 merge under tag 1 while -0.5 becomes 0 and -1.5 becomes -1. A cell size
// of 0 yields no rectangles.
TEST_F(MapBindings, HeightMapsConvertToTaggedRectangles) {
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    local function rects(region)
      local out = {}
      for c in region:each_cube() do
        out[#out + 1] = tostring(c.min) .. '-' .. tostring(c.max) .. ':' .. c.tag
      end
      return table.concat(out, ' ')
    end
    local flat = csg.HeightMap(2, 3)
    local region = csg.Region2()
    csg.convert_heightmap_to_region2(flat, region)
    assert(rects(region) == '(0.00, 0.00)-(6.00, 6.00):0', rects(region))
    local map = csg.HeightMap(3, 1)
    local rows = {{1, 1, 2}, {1, 1, 2}, {3, 3, 3}}
    for y = 0, 2 do for x = 0, 2 do map:set(x, y, rows[y + 1][x + 1]) end end
    region = csg.Region2(csg.Rect2(csg.Point2(10, 10), csg.Point2(11, 11), 9))
    csg.convert_heightmap_to_region2(map, region)
    assert(rects(region) == '(10.00, 10.00)-(11.00, 11.00):9 (0.00, 0.00)-(2.00, 2.00):1 ' ..
           '(2.00, 0.00)-(3.00, 2.00):2 (0.00, 2.00)-(3.00, 3.00):3', rects(region))
    local truncated = csg.HeightMap(2, 1)
    truncated:set(0, 0, 1.9) truncated:set(1, 0, 1.2)
    truncated:set(0, 1, -0.5) truncated:set(1, 1, -1.5)
    region = csg.Region2()
    csg.convert_heightmap_to_region2(truncated, region)
    assert(rects(region) == '(0.00, 0.00)-(2.00, 1.00):1 (0.00, 1.00)-(1.00, 2.00):0 ' ..
           '(1.00, 1.00)-(2.00, 2.00):-1', rects(region))
    region = csg.Region2()
    csg.convert_heightmap_to_region2(csg.HeightMap(4, 0), region)
    assert(region:get_num_rects() == 0)
  )"),
            "");
}

// The step function is all that refers to the first outline when the collector runs. Lua finalizes
// dead userdata in one cycle and frees its memory in the next, hence the paired calls, and the
// 1000 further outlines are there to reuse any memory given back too early. An exhausted step
// keeps answering nil. Replacing an edge's normal as a whole is an error.
TEST_F(MapBindings, EdgesAndPointsKeepTheirMapAlive) {
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    local function outline()
      return csg.Region2(csg.Rect2(csg.Point2(0, 0), csg.Point2(2, 1))):get_edge_list()
    end
    local step = outline():each_edge()
    collectgarbage() collectgarbage()
    local garbage = {}
    for i = 1, 1000 do garbage[i] = outline() end
    garbage = nil
    collectgarbage()
    local kept, count = {}, 0
    for edge in step do count = count + 1 kept[#kept + 1] = edge end
    assert(count == 4 and step() == nil)
    local point = kept[1].min
    kept = nil
    collectgarbage() collectgarbage()
    local loc = point.location
    assert(loc.x >= 0 and loc.x <= 2 and loc.y >= 0 and loc.y <= 1)
    local signs = point.accumulated_normals
    assert(math.abs(signs.x) <= 1 and math.abs(signs.y) <= 1)
    local empty = csg.Region2():get_edge_list():each_edge()
    assert(empty() == nil and empty() == nil)
    local edge = outline():each_edge()()
    assert(fails('read only', function() edge.normal = csg.Point2(0, 0) end))
  )"),
            "");
}

// Properties read through an edge are references, so writing a coordinate changes the map. No
// corner starts at x 3, which makes the moved one recognisable. Two edges meet there, but the loop
// resumes the step after the first edge, so it counts one more. At the end the normal and the
// location alone have to keep their storage alive.
TEST_F(MapBindings, PointsReadThroughEdgesAreTheStoredOnes) {
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    local map = csg.Region2(csg.Rect2(csg.Point2(0, 0), csg.Point2(2, 1))):get_edge_list()
    local step = map:each_edge()
    local edge = step()
    edge.normal.x = 7
    assert(edge.normal.x == 7, edge.normal.x)
    edge.min.location.x = 3
    edge.min.accumulated_normals.y = 5
    assert(edge.min.location.x == 3 and edge.min.accumulated_normals.y == 5)
    -- The map's point is shared by the edges that end there.
    local shared = 0
    for other in step do
      if other.min.location.x == 3 or other.max.location.x == 3 then shared = shared + 1 end
    end
    assert(shared == 1, shared)
    -- Each point keeps what it was read from.
    local normal, location = edge.normal, edge.min.location
    map, step, edge = nil, nil, nil
    collectgarbage() collectgarbage()
    local garbage = {}
    for i = 1, 1000 do garbage[i] = csg.Region2(csg.Rect2(csg.Point2(0, 0), csg.Point2(9, 9))):get_edge_list() end
    garbage = nil
    collectgarbage()
    assert(normal.x == 7 and location.x == 3, tostring(normal) .. tostring(location))
  )"),
            "");
}

// Six suffixes times three words make 18 class names; the message of the assert tells which is
// absent. An i suffix stands for int coordinates and a bare number for double, as the two type
// names show.
TEST_F(MapBindings, EveryOutlineVariantIsRegistered) {
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    for _, suffix in ipairs({'1i', '2i', '3i', '1', '2', '3'}) do
      for _, word in ipairs({'Edge', 'EdgePoint', 'EdgeMap'}) do
        assert(csg[word .. suffix], word .. suffix)
      end
    end
    assert(csg.Edge3i.get_type_name() == 'struct veldrin::csg::Edge<int,3>')
    assert(csg.EdgeMap1.get_type_name() == 'class veldrin::csg::EdgeMap<double,1>')
  )"),
            "");
}

}  // namespace
}  // namespace veldrin::lua::csg::testing
