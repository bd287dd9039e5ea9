// What the geometry does past a failed check when the handler returns, and
// the fixed texts of those checks.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/assert.h"
#include "core/tests/failed_checks.h"
#include "csg/cone2d.h"
#include "csg/matrix3.h"
#include "csg/matrix4.h"
#include "csg/quaternion.h"

namespace veldrin::csg {
namespace {

using P3 = Point<double, 3>;

// GoogleTest builds a new fixture for each test, so every test starts with its own recorder. While
// it lives, a failed check is noted in texts and the code under test runs on to its fallback
// result.
class GeometryAssertion : public ::testing::Test {
 protected:
  veldrin::testing::FailedChecks failed_;
};

TEST_F(GeometryAssertion, SingularMatricesInvertToTheIdentity) {
  // Scaling by 0 leaves nothing to invert, and the flat matrix below has determinant 1 * 0 * 1 =
  // 0. Inverted returns a new matrix while Invert works in place, and both paths must fall back to
  // the identity.
  Matrix4 zero;
  zero *= 0.0f;
  EXPECT_TRUE(zero.Inverted().IsIdentity());
  Matrix3 flat = Matrix3::MakeScale(P3(1, 0, 1));
  flat.Invert();
  EXPECT_TRUE(flat.IsIdentity());
  EXPECT_EQ(failed_.texts,
            (std::vector<std::string>{"Assertion Failed: false(source/csg/matrix4:372)",
                                      "Assertion Failed: false(source/csg/matrix3:366)"}));
}

TEST_F(GeometryAssertion, Matrix3RowAndColumnOutOfRangeReadNothing) {
  const Matrix3 m;
  // Valid indices are 0 to 2. Each bad read gives a zero vector and adds one text, so the expected
  // list follows the order of the calls.
  EXPECT_EQ(m.GetRow(3), P3(0, 0, 0));
  EXPECT_EQ(m.GetColumn(7), P3(0, 0, 0));
  EXPECT_EQ(failed_.texts,
            (std::vector<std::string>{"Assertion Failed: i < 3(source/csg/matrix3:230)",
                                      "Assertion Failed: i < 3(source/csg/matrix3:290)"}));
}

TEST_F(GeometryAssertion, ZeroQuaternions) {
  const Quaternion zero(0, 0, 0, 0);
  EXPECT_TRUE(Matrix4(zero).IsIdentity());
  EXPECT_TRUE(zero.inverse().is_identity());
  // A quaternion of length 2 fails the unit check, but the formulas still run on it: rotate
  // stretches the vector to 7, while the matrix built from it has 1 in its first cell.
  const Quaternion twice(2, 0, 0, 0);
  EXPECT_EQ(twice.rotate(P3(1, 0, 0)), P3(7, 0, 0));  // unchanged formula
  Matrix3 m(twice);
  EXPECT_FLOAT_EQ(m.At(0, 0), 1);
  EXPECT_EQ(failed_.texts, (std::vector<std::string>{
                               "Assertion Failed: rotate.is_unit()(source/csg/matrix4:510)",
                               "Assertion Failed: false(source/csg/quaternion:474)",
                               "Assertion Failed: is_unit()(source/csg/quaternion:645)",
                               "Assertion Failed: rotate.is_unit()(source/csg/matrix3:503)"}));
}

TEST_F(GeometryAssertion, EmptyConesAndForeignStarts) {
  using P2 = Point<double, 2>;
  // The last argument marks the cone as empty. Classify then answers 4 for the box as well,
  // although the same wedge, not empty, gives 1 for the cell at its start.
  const Cone2 empty(P2(0, 0), P2(-1, 1), P2(1, 1), true);
  EXPECT_EQ(empty.Classify(Point<int, 3>(0, 0, 5)), 4);
  EXPECT_EQ(empty.Classify(Cube<int, 3>(Point<int, 3>(0, 0, 0), Point<int, 3>(1, 1, 1), 0)), 4);
  const Cone2 a(P2(0, 0), P2(-1, 1), P2(1, 1), false);
  const Cone2 b(P2(1, 0), P2(0, 1), P2(2, 1), false);
  // The starts (0, 0) and (1, 0) differ. The resulting cone is ignored; what counts is the
  // recorded check.
  a.Intersect(b);
  EXPECT_EQ(failed_.texts, (std::vector<std::string>{
                               "Assertion Failed: !_empty(source/csg/cone2d:127)",
                               "Assertion Failed: !_empty(source/csg/cone2d:151)",
                               "Assertion Failed: other._start == _start(source/csg/cone2d:183)"}));
}

// A plain TEST without the fixture, so no recorder is installed and the failed check throws
// instead of returning.
TEST(GeometryAssertionWithoutHook, ThrowsACrashException) {
  try {
    Quaternion(0, 0, 0, 0).inverse();
    ADD_FAILURE() << "no exception";
  } catch (CrashException* e) {
    // The exception is thrown as a pointer, so the catcher has to free it.
    delete e;
  }
}

}  // namespace
}  // namespace veldrin::csg
