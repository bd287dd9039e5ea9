// Quaternions, rays, vertices and meshes as scripts use them.
#include <gtest/gtest.h>

#include "csg/lua/tests/script_fixture.h"

namespace veldrin::lua::csg::testing {
namespace {

using QuaternionBindings = ScriptTest;

// Equality has a tolerance, somewhere between 5e-7 and 1e-5 per component. A zero axis gives the
// identity whatever the angle. Two quarter turns about y make a half turn, and its x is compared
// to the last digit, so even a reordering of the arithmetic shows up here; other results go
// through near. The constructor from two vectors turns the first onto the second, and the one from
// a single vector takes Euler angles in radians.
TEST_F(QuaternionBindings, ValuesAndOperators) {
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    local Q, P3 = csg.Quaternion, csg.Point3
    assert(tostring(Q()) == '[1,0,0,0]', tostring(Q()))
    assert(Q(1, 0, 0, 0) == Q() and Q(1, 5e-7, 0, 0) == Q() and not (Q(1, 1e-5, 0, 0) == Q()))
    assert(Q(P3(0, 0, 0), 1) == Q())
    assert(Q():__tojson() == '{"w":1,"x":0,"y":0,"z":0}', Q():__tojson())
    local sum = Q(1, 2, 3, 4) + Q(1, 1, 1, 1)
    assert(sum.w == 2 and sum.x == 3 and sum.y == 4 and sum.z == 5)
    local turn = Q(P3(0, 1, 0), math.pi / 2)
    local v = (turn * turn):rotate(P3(1, 0, 0))
    assert(v.x == -0.9999999999999962 and v.y == 0 and v.z == 0, tostring(v))
    local turned = Q(P3(1, 0, 0), P3(0, 1, 0)):rotate(P3(1, 0, 0))
    assert(near(turned.x, 0) and near(turned.y, 1) and turned.z == 0, tostring(turned))
    local e = Q(P3(0.5, 0, 0)):get_euler_angle()
    assert(near(e.x, 0.5) and near(e.y, 0) and near(e.z, 0))
  )"),
            "");
}

// Angles go in as radians and come out as degrees: a quarter turn about -y is reported as 270
// about +y. The quaternions (1, 0, 0, 0) and (-1, 0, 0, 0) are the same rotation, and lerp flips
// the sign of its start to match its end, so a fraction of 0 yields w = -1. A turn about the given
// axis is all twist and leaves the identity as swing. Normalizing zero leaves it zero, with no
// division.
TEST_F(QuaternionBindings, AxisAngleBlendsAndDecomposition) {
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    local Q, P3 = csg.Quaternion, csg.Point3
    local axis, angle = Q():get_axis_angle()
    assert(axis == P3(0, 0, 0) and angle == 0)
    axis, angle = Q(P3(0, -1, 0), math.pi / 2):get_axis_angle()
    assert(axis == P3(0, 1, 0) and near(angle, 270, 1e-5), angle)
    local a, b = Q(), Q(P3(0, 1, 0), 1)
    assert(a:lerp(b, 0) == a and a:lerp(b, 1) == b)
    local opposite = Q(-1, 0, 0, 0)
    local l = a:lerp(opposite, 0)
    assert(l.w == -1)
    assert(a:slerp(b, 1) == b and a:slerp(b, 0) == a)
    local swing, twist = Q(P3(0, 1, 0), 1):swing_twist_decomposition(P3(0, 1, 0))
    assert(swing == Q() and twist == Q(P3(0, 1, 0), 1))
    local zero = Q(0, 0, 0, 0)
    zero:normalize()
    assert(zero.w == 0 and zero.x == 0)
    local look = Q()
    look:look_at(P3(1, 1, 1), P3(1, 1, 1))
    -- The engine brings the degenerate case to unit length.
    assert(look.w == 0 and look.x == 0 and look.y == 0 and look.z == 1)
  )"),
            "");
}

// invert works in place, dividing the conjugate by the squared length: 2 becomes -2 / 4 = -0.5 in
// the receiver and in the result. The result refers to the receiver, so for kept, whose quaternion
// has no other owner, it must hold on to it through the collections. The later allocations would
// overwrite memory released too soon. Rotating demands unit length.
TEST_F(QuaternionBindings, InvertAnswersItsOwnQuaternionAndKeepsItAlive) {
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    local q = csg.Quaternion(0, 0, 2, 0)
    local inverse = q:invert()
    assert(q.y == -0.5 and inverse.y == -0.5)
    local kept = csg.Quaternion(0, 2, 0, 0):invert()
    collectgarbage() collectgarbage()
    local garbage = {}
    for i = 1, 1000 do garbage[i] = csg.Quaternion(i, i, i, i) end
    assert(kept.x == -0.5)
    assert(fails('is_unit()', csg.Quaternion(2, 0, 0, 0).rotate, csg.Quaternion(2, 0, 0, 0),
                 csg.Point3(1, 0, 0)))
  )"),
            "");
}

// The constructor brings the direction to unit length, but assigning the property stores (0, 0, 2)
// as given, so code that relies on a unit direction must normalize it after an assignment. origin
// is a reference, and a write through it shows in the ray and its JSON.
TEST_F(QuaternionBindings, Rays) {
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    local P3 = csg.Point3
    assert(tostring(csg.Ray3()) == '[(0.00, 0.00, 0.00), (1.00, 0.00, 0.00)]')
    local ray = csg.Ray3(P3(0, 0, 0), P3(0, 0, 2))
    assert(ray.direction == P3(0, 0, 1))
    ray.direction = P3(0, 0, 2)
    assert(ray.direction == P3(0, 0, 2))
    local origin = ray.origin
    origin.x = 5
    assert(ray.origin.x == 5)
    assert(ray:__tojson():find('"origin":{"x":5', 1, true), ray:__tojson())
  )"),
            "");
}

// A Color3 gains full alpha. The loop takes all 256 channel values through both the property and
// the constructor, since whatever conversion a vertex makes has to give each back exactly. Adding
// an equal vertex returns the index it already has and uses up no new one, so the next different
// vertex gets 1. add_index returns the same mesh object, which allows chaining, and reports a nil
// receiver as an error.
TEST_F(QuaternionBindings, VerticesAndMeshes) {
  EXPECT_EQ(Run(R"(
    local csg = _veldrin.csg
    local P3 = csg.Point3
    local v = csg.Vertex(P3(1, 2, 3), P3(0, 1, 0), csg.Color3(10, 20, 30))
    assert(tostring(v) == '[struct CsgVoxelVertex]', tostring(v))
    assert(v.color.a == 255 and v.color.r == 10 and v.location == P3(1, 2, 3))
    for channel = 0, 255 do
      v.color = csg.Color4(channel, channel, channel, channel)
      local c = v.color
      assert(c.r == channel and c.a == channel, channel)
      local made = csg.Vertex(P3(0, 0, 0), P3(0, 0, 0), csg.Color4(channel, 0, 0, channel))
      assert(made.color.r == channel and made.color.a == channel, channel)
    end
    v.normal = P3(0, 0, 1)
    assert(v.normal == P3(0, 0, 1))
    local mesh = csg.Mesh()
    assert(tostring(mesh) == '[Mesh]')
    local first = mesh:add_vertex(v)
    assert(mesh:add_vertex(v) == first)
    assert(mesh:add_vertex(csg.Vertex(P3(9, 9, 9), P3(0, 1, 0), csg.Color4(1, 2, 3, 4))) == 1)
    assert(rawequal(mesh:add_index(0), mesh))
    assert(fails('add_index needs a mesh', mesh.add_index, nil, 0))
    assert(fails('No matching overload', csg.Vertex, P3(0, 0, 0)))
  )"),
            "");
}

}  // namespace
}  // namespace veldrin::lua::csg::testing
