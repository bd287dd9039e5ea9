/*
 * Checks that a raycast result returns its hits in the order they were added, scales its ray to
 * unit length and throws for an index at or past the count.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "client/renderer/raycast_result.h"
#include "om/entity.h"

namespace veldrin::client {
namespace {

TEST(RaycastResultTest, KeepsHitsInOrderAndRefusesIndicesPastThem) {
  // The direction has length 2, so the stored one must be (0, 0, 1).
  RaycastResult result(csg::Ray3(csg::Point3(0, 0, 0), csg::Point3(0, 0, 2)));
  EXPECT_EQ(result.GetNumResults(), 0u);
  EXPECT_EQ(result.GetRay().direction, csg::Point3(0, 0, 1));
  // Caught by hand so that the message, with the index in it, can be compared.
  try {
    result.GetResult(0);
    ADD_FAILURE() << "no exception";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "requesting raycast result out-of-bounds 0");
  }
  result.AddResult(csg::Point3(1, 2, 3), csg::Point3(0, 1, 0), csg::Point3i(3, -1, 7),
                   std::weak_ptr<om::Entity>(), "first");
  result.AddResult(csg::Point3(4, 5, 6), csg::Point3(1, 0, 0), csg::Point3i(0, 0, 0),
                   std::weak_ptr<om::Entity>(), "second");
  ASSERT_EQ(result.GetNumResults(), 2u);
  const RaycastResult::Result first = result.GetResult(0);
  // The brick goes in as an integer point and is read back as a Point3.
  EXPECT_EQ(first.brick, csg::Point3(3, -1, 7));
  EXPECT_EQ(first.normal, csg::Point3(0, 1, 0));
  EXPECT_TRUE(first.entity.expired());
  EXPECT_EQ(result.GetResult(1).node_name, "second");
  EXPECT_EQ(result.GetResults()[1].intersection, csg::Point3(4, 5, 6));
  EXPECT_THROW(result.GetResult(2), std::logic_error);
}

}  // namespace
}  // namespace veldrin::client
