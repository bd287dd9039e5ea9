/*
 * Sends geometry values through their protobuf messages and back with SaveValue and LoadValue. The
 * typed tests run for the scalar and dimension pairs listed in csg/instances.def; the plain tests
 * after them cover rays, colors, quaternions and transforms. MakePoint and AwkwardBoxes build the
 * inputs for the typed tests. Several tests load into an object that already holds other values,
 * so a load that leaves a field untouched is noticed.
 */
#include "protocols/geometry_values.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "core/tests/failed_checks.h"
#include "csg/tests/region_fixture.h"

namespace veldrin::protocol {
namespace {

// Axis i holds base + 3 * i, so a base of -7 in three dimensions gives (-7, -4, -1). The
// coordinates differ from axis to axis, which exposes swapped axes. The outer cast brings the sum
// back to S where arithmetic promotes it to int.
template <typename S, int D>
csg::Point<S, D> MakePoint(S base) {
  csg::Point<S, D> p;
  for (int i = 0; i < D; ++i) p.At(i) = S(base + S(i) * S(3));
  return p;
}

// Pair carries the scalar as first_type and the dimension as second_type::value. Test bodies reach
// these aliases through TestFixture, because names from a dependent base class are not found
// unqualified.
template <typename Pair>
class GeometryValues : public ::testing::Test {
 protected:
  using S = typename Pair::first_type;
  static constexpr int D = Pair::second_type::value;
  using Point = csg::Point<S, D>;
  using Cube = csg::Cube<S, D>;
  using Region = csg::Region<S, D>;
  using Messages = GeometryMessages<S, D>;
};

// A gtest type list holds only types, so the dimension is wrapped in an integral_constant.
template <typename S, int D>
using Instance = std::pair<S, std::integral_constant<int, D>>;
// Takes the leading void out of the list again; it is there because each macro entry below starts
// with a comma.
template <typename Unused, typename... T>
using DropFirst = ::testing::Types<T...>;
// An entry (int, 1) expands to ", Instance<int, 1>", which is valid only after an earlier
// argument. DropFirst<void, Instance<int, 1>> then becomes Types<Instance<int, 1>>.
#define VELDRIN_CSG_INSTANCE(S, D) , Instance<S, D>
using AllInstances = DropFirst<void
#include "csg/instances.def"
                               >;
TYPED_TEST_SUITE(GeometryValues, AllInstances);

TYPED_TEST(GeometryValues, PointsAndBoxesRoundTripWithEveryFieldPresent) {
  using Point = typename TestFixture::Point;
  using Cube = typename TestFixture::Cube;
  using S = typename TestFixture::S;
  const Point p = MakePoint<S, TestFixture::D>(S(-7));
  typename TestFixture::Messages::Point pointMessage;
  SaveValue(p, &pointMessage);
  // IsInitialized holds only when the required fields are set, so this fails if the save skips one
  // of them.
  EXPECT_TRUE(pointMessage.IsInitialized());
  Point readPoint;
  LoadValue(pointMessage, readPoint);
  EXPECT_EQ(readPoint, p);

  // Corners as they stand (min above max on every axis) and a tag of 0.
  const Cube box(MakePoint<S, TestFixture::D>(S(5)), MakePoint<S, TestFixture::D>(S(-2)), 0);
  typename TestFixture::Messages::Cube cubeMessage;
  SaveValue(box, &cubeMessage);
  EXPECT_TRUE(cubeMessage.IsInitialized());
  // Tag 0 must be written explicitly; has_tag tells a stored 0 from an absent field.
  EXPECT_TRUE(cubeMessage.has_tag());
  // Starts with tag 9, so the 0 expected below can only come from the load.
  Cube readBox(Point(), Point(), 9);
  LoadValue(cubeMessage, readBox);
  EXPECT_EQ(readBox.min, box.min);
  EXPECT_EQ(readBox.max, box.max);
  EXPECT_EQ(readBox.tag, 0);

  // A box message without max or tag reads them as zero.
  cubeMessage.clear_max();
  cubeMessage.clear_tag();
  EXPECT_FALSE(cubeMessage.IsInitialized());
  // A nonzero tag, and the max left by the load above, must both give way to zero.
  readBox.tag = 4;
  LoadValue(cubeMessage, readBox);
  EXPECT_EQ(readBox.max, Point());
  EXPECT_EQ(readBox.tag, 0);
}

// Boxes that no region operation would keep as they are: two overlapping
// ones, one that touches the first, a flat one and an inverted one. A load
// that merged, cut, sorted or filtered them would change the list.
template <typename S, int D>
std::vector<csg::Cube<S, D>> AwkwardBoxes() {
  const csg::Point<S, D> flatMin = MakePoint<S, D>(S(1));
  csg::Point<S, D> flatMax = MakePoint<S, D>(S(3));
  // Gives the box no extent on its last axis. In three dimensions it runs from (1, 4, 7) to (3, 6,
  // 7); in one dimension both corners are 1.
  flatMax.At(D - 1) = flatMin.At(D - 1);
  return {
      {MakePoint<S, D>(S(0)), MakePoint<S, D>(S(4)), 1},
      {MakePoint<S, D>(S(2)), MakePoint<S, D>(S(6)), 2},
      {MakePoint<S, D>(S(4)), MakePoint<S, D>(S(8)), 1},
      {flatMin, flatMax, 0},
      {MakePoint<S, D>(S(5)), MakePoint<S, D>(S(-2)), -3},
  };
}

TYPED_TEST(GeometryValues, RegionsKeepTheirBoxesInOrderUnmerged) {
  using Cube = typename TestFixture::Cube;
  using Region = typename TestFixture::Region;
  using S = typename TestFixture::S;
  constexpr int D = TestFixture::D;
  const std::vector<Cube> boxes = AwkwardBoxes<S, D>();
  Region region;
  for (const Cube& box : boxes) region.AppendForLoad(box);

  typename TestFixture::Messages::Region message;
  SaveValue(region, &message);
  EXPECT_EQ(message.cubes_size(), int(boxes.size()));
  EXPECT_FALSE(message.has_color());

  // Churn 2 from its own two boxes, which the load replaces.
  Region loaded;
  loaded.AddUnique(Cube(MakePoint<S, D>(S(-9)), MakePoint<S, D>(S(-8)), 5));
  loaded.AddUnique(Cube(MakePoint<S, D>(S(-20)), MakePoint<S, D>(S(-19)), 6));
  ASSERT_EQ(loaded.GetChurn(), 2);
  message.mutable_color()->set_r(1);  // ignored
  // Created after the two AddUnique calls, so that the check below concerns the load alone.
  csg::testing::ChurnLog log;
  LoadValue(message, loaded);
  EXPECT_EQ(csg::testing::Describe(loaded), csg::testing::Describe(boxes));
  // The load replaces the contents but does not count as churn, so the value from the two
  // AddUnique calls stays.
  EXPECT_EQ(loaded.GetChurn(), 2);
  EXPECT_TRUE(log.Lines().empty());

  typename TestFixture::Messages::Region empty;
  SaveValue(Region(), &empty);
  // An empty region writes neither boxes nor a color, so its message encodes to no bytes at all.
  EXPECT_EQ(empty.ByteSizeLong(), 0u);
  LoadValue(empty, loaded);
  EXPECT_TRUE(loaded.GetContents().empty());
  EXPECT_EQ(loaded.GetChurn(), 2);
}

TYPED_TEST(GeometryValues, AReadOnlyRegionFailsItsChecksOnLoad) {
  using Cube = typename TestFixture::Cube;
  using Region = typename TestFixture::Region;
  using S = typename TestFixture::S;
  constexpr int D = TestFixture::D;
  typename TestFixture::Messages::Region message;
  for (const Cube& box : AwkwardBoxes<S, D>()) SaveValue(box, message.add_cubes());

  Region region(Cube(MakePoint<S, D>(S(-9)), MakePoint<S, D>(S(-8)), 5));
  csg::detail::RegionAccess::SetReadOnly(region, true);
  const std::vector<std::string> before = csg::testing::Describe(region);
  // By default a failed check throws a CrashException by pointer, so the handler catches a pointer
  // and has to delete it.
  try {
    LoadValue(message, region);
    FAIL() << "no exception";
  } catch (CrashException* e) {
    delete e;
  }
  // The first check stops the load before it has changed the region.
  EXPECT_EQ(csg::testing::Describe(region), before);

  // Where the handler returns, as under a debugger, the load goes on and
  // every box is checked on its way in.
  veldrin::testing::FailedChecks failed;
  LoadValue(message, region);
  std::vector<std::string> expected = {"Assertion Failed: !_readOnly(source/csg/region:147)"};
  // One failure on entry, then one for each of the five boxes, six in all. The resize keeps the
  // first text and fills the rest with the second.
  expected.resize(1 + AwkwardBoxes<S, D>().size(),
                  "Assertion Failed: !_readOnly(source/csg/region:231)");
  EXPECT_EQ(failed.texts, expected);
  EXPECT_EQ(csg::testing::Describe(region), csg::testing::Describe(AwkwardBoxes<S, D>()));
}

TEST(GeometryValueBytes, NegativeIntegerCoordinatesTakeTenBytes) {
  point1i message;
  SaveValue(csg::Point<int, 1>(-1), &message);
  // A negative int32 is sign-extended to 64 bits, and at 7 bits a byte that takes ten bytes: nine
  // of 0xff and a last 0x01. The key byte 0x08 (field 1, varint) makes eleven.
  EXPECT_EQ(message.SerializeAsString(),
            std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11));
}

TEST(RayValues, TheDirectionTravelsAsItStands) {
  const csg::Ray3 ray(csg::Point3(1, 2, 3), csg::Point3(0, 0, 5));  // normalised by the ray
  ray3f message;
  SaveValue(ray, &message);
  EXPECT_TRUE(message.IsInitialized());
  EXPECT_EQ(message.origin().y(), 2.0);
  EXPECT_EQ(message.direction().z(), ray.direction.z);

  // x and y stay 0 from the save, and the load must keep (0, 0, 2) without normalising it.
  message.mutable_direction()->set_z(2);  // length 2 from a peer
  csg::Ray3 loaded;
  LoadValue(message, loaded);
  EXPECT_EQ(loaded.origin, csg::Point3(1, 2, 3));
  EXPECT_EQ(loaded.direction, csg::Point3(0, 0, 2));
}

TEST(ColorValues, ThreeChannelsLeaveAlphaOutAndKeepTheLowByte) {
  color message;
  message.set_r(0x1FF);
  message.set_g(2);
  message.set_b(3);
  csg::Color4 c4;
  LoadValue(message, c4);
  EXPECT_EQ(c4, csg::Color4(0xFF, 2, 3, 255));  // low byte; absent alpha is 255
  SaveValue(csg::Color3(9, 8, 7), &message);
  EXPECT_FALSE(message.has_a());
  csg::Color3 c3;
  LoadValue(message, c3);
  EXPECT_EQ(c3, csg::Color3(9, 8, 7));
  // With four channels alpha is written, so 4 comes back and not the default of 255.
  SaveValue(csg::Color4(1, 2, 3, 4), &message);
  LoadValue(message, c4);
  EXPECT_EQ(c4, csg::Color4(1, 2, 3, 4));
}

TEST(QuaternionValues, ConvertByName) {
  quaternion message;
  // The constructor takes w first: 0.1 is w, 0.2 is x and 0.4 is z. Fields are matched by name, so
  // their order in the message does not matter.
  SaveValue(csg::Quaternion(0.1, 0.2, 0.3, 0.4), &message);
  EXPECT_EQ(message.w(), 0.1);
  EXPECT_EQ(message.x(), 0.2);
  csg::Quaternion q;
  LoadValue(message, q);
  EXPECT_EQ(q.w, 0.1);
  EXPECT_EQ(q.z, 0.4);
}

TEST(TransformValues, AlwaysCarryTheScale) {
  const csg::Transform t(csg::Point3(1, 2, 3), csg::Quaternion(0.5, 0.5, -0.5, 0.5));
  transform message;
  SaveValue(t, &message);
  EXPECT_TRUE(message.has_scale());
  EXPECT_EQ(message.scale().x(), 1);
  EXPECT_EQ(message.orientation().w(), 0.5);
  EXPECT_EQ(message.orientation().y(), -0.5);
  message.clear_scale();
  csg::Transform loaded;
  // Must be overwritten although the message has no scale: an absent scale means 1 on every axis,
  // not "leave as is".
  loaded.scale = csg::Point3(5, 5, 5);
  LoadValue(message, loaded);
  EXPECT_EQ(loaded.position, t.position);
  EXPECT_EQ(loaded.orientation, t.orientation);
  EXPECT_EQ(loaded.scale, csg::Point3(1, 1, 1));
  // Creates the scale again with only y set. Once the scale is present, its missing components
  // read as 0 and not as 1, hence (0, 7, 0).
  message.mutable_scale()->set_y(7);
  LoadValue(message, loaded);
  EXPECT_EQ(loaded.scale, csg::Point3(0, 7, 0));
}

}  // namespace
}  // namespace veldrin::protocol
