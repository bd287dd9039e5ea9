#include "protocols/geometry_values.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

namespace veldrin::protocol {
namespace {

template <typename S, int D>
csg::Point<S, D> MakePoint(S base) {
  csg::Point<S, D> p;
  for (int i = 0; i < D; ++i) p.At(i) = S(base + S(i) * S(3));
  return p;
}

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

template <typename S, int D>
using Instance = std::pair<S, std::integral_constant<int, D>>;
template <typename Unused, typename... T>
using DropFirst = ::testing::Types<T...>;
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
  EXPECT_TRUE(pointMessage.IsInitialized());
  Point readPoint;
  LoadValue(pointMessage, readPoint);
  EXPECT_EQ(readPoint, p);

  // Corners as they stand (min above max on every axis) and a tag of 0.
  const Cube box(MakePoint<S, TestFixture::D>(S(5)), MakePoint<S, TestFixture::D>(S(-2)), 0);
  typename TestFixture::Messages::Cube cubeMessage;
  SaveValue(box, &cubeMessage);
  EXPECT_TRUE(cubeMessage.IsInitialized());
  EXPECT_TRUE(cubeMessage.has_tag());
  Cube readBox(Point(), Point(), 9);
  LoadValue(cubeMessage, readBox);
  EXPECT_EQ(readBox.min, box.min);
  EXPECT_EQ(readBox.max, box.max);
  EXPECT_EQ(readBox.tag, 0);

  // A box message without max or tag reads them as zero.
  cubeMessage.clear_max();
  cubeMessage.clear_tag();
  EXPECT_FALSE(cubeMessage.IsInitialized());
  readBox.tag = 4;
  LoadValue(cubeMessage, readBox);
  EXPECT_EQ(readBox.max, Point());
  EXPECT_EQ(readBox.tag, 0);
}

TYPED_TEST(GeometryValues, RegionsKeepTheirBoxesInOrderUnmerged) {
  using Cube = typename TestFixture::Cube;
  using Region = typename TestFixture::Region;
  using S = typename TestFixture::S;
  constexpr int D = TestFixture::D;
  // Two overlapping boxes and one that touches the first: a load that merged
  // or cut them would change the list.
  const Cube a(MakePoint<S, D>(S(0)), MakePoint<S, D>(S(4)), 1);
  const Cube b(MakePoint<S, D>(S(2)), MakePoint<S, D>(S(6)), 2);
  const Cube c(MakePoint<S, D>(S(4)), MakePoint<S, D>(S(8)), 1);
  Region region;
  for (const Cube& box : {a, b, c}) region.AddUnique(Region(box));
  ASSERT_EQ(region.GetContents().size(), 3u);

  typename TestFixture::Messages::Region message;
  SaveValue(region, &message);
  EXPECT_EQ(message.cubes_size(), 3);
  EXPECT_FALSE(message.has_color());

  Region loaded(Cube(MakePoint<S, D>(S(-9)), MakePoint<S, D>(S(-8)), 5));  // replaced
  message.mutable_color()->set_r(1);  // ignored
  LoadValue(message, loaded);
  ASSERT_EQ(loaded.GetContents().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const Cube& expected = region.GetContents()[i];
    EXPECT_EQ(loaded.GetContents()[i].min, expected.min);
    EXPECT_EQ(loaded.GetContents()[i].max, expected.max);
    EXPECT_EQ(loaded.GetContents()[i].tag, expected.tag);
  }

  typename TestFixture::Messages::Region empty;
  SaveValue(Region(), &empty);
  EXPECT_EQ(empty.ByteSizeLong(), 0u);
  LoadValue(empty, loaded);
  EXPECT_TRUE(loaded.GetContents().empty());
}

TEST(GeometryValueBytes, NegativeIntegerCoordinatesTakeTenBytes) {
  point1i message;
  SaveValue(csg::Point<int, 1>(-1), &message);
  EXPECT_EQ(message.SerializeAsString(), std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11));
}

TEST(RayValues, TheDirectionTravelsAsItStands) {
  const csg::Ray3 ray(csg::Point3(1, 2, 3), csg::Point3(0, 0, 5));  // normalised by the ray
  ray3f message;
  SaveValue(ray, &message);
  EXPECT_TRUE(message.IsInitialized());
  EXPECT_EQ(message.origin().y(), 2.0);
  EXPECT_EQ(message.direction().z(), ray.direction.z);

  message.mutable_direction()->set_z(2);  // length 2 from a peer
  csg::Ray3 loaded;
  LoadValue(message, loaded);
  EXPECT_EQ(loaded.origin, csg::Point3(1, 2, 3));
  EXPECT_EQ(loaded.direction, csg::Point3(0, 0, 2));
}

}  // namespace
}  // namespace veldrin::protocol
