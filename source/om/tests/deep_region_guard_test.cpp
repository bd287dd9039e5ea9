// A guard on a box that points at a region box: one callback for every
// change of the region designated, under sync and buffered tracers.
#include "om/deep_region_guard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "csg/cube.h"
#include "csg/json.h"
#include "csg/region.h"
#include "dm/region_boxes.h"
#include "om/components/movement_guard_shape.h"
#include "om/tests/shape_fixture.h"

namespace veldrin::om {
namespace {

csg::Region3 Slab(double x0, double x1) {
  return csg::Region3(csg::Cube3(csg::Point3(x0, 0, 0), csg::Point3(x1, 1, 1)));
}

class DeepRegionGuardTest : public testing::ShapeTest {
 protected:
  void SetUp() override {
    ShapeTest::SetUp();
    shape_ = store_->AllocObject<MovementGuardShape>();
    first_ = NewBox(Slab(0, 1));
    second_ = NewBox(Slab(5, 7));
  }

  dm::SharedRegion3Box NewBox(const csg::Region3& region) {
    const auto box = store_->AllocObject<dm::Region3Box>();
    box->Set(region);
    return box;
  }
  std::shared_ptr<DeepRegion3Guard> Trace(int category) {
    return shape_->TraceRegion("test", category)->OnChanged([this](const csg::Region3& region) {
      seen_.push_back(region);
    });
  }

  std::shared_ptr<MovementGuardShape> shape_;
  dm::SharedRegion3Box first_;
  dm::SharedRegion3Box second_;
  std::vector<csg::Region3> seen_;
};

TEST_F(DeepRegionGuardTest, FollowsThePointerAndTheRegionItPointsTo) {
  shape_->SetRegion(first_);
  const auto guard = Trace(kSync);
  EXPECT_TRUE(seen_.empty());
  guard->PushObjectState();
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_.back(), Slab(0, 1));

  first_->Set(Slab(0, 2));
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_.back(), Slab(0, 2));

  // A new box: the old one is no longer followed.
  shape_->SetRegion(second_);
  ASSERT_EQ(seen_.size(), 3u);
  EXPECT_EQ(seen_.back(), Slab(5, 7));
  first_->Set(Slab(0, 3));
  EXPECT_EQ(seen_.size(), 3u);
  second_->Set(Slab(5, 9));
  ASSERT_EQ(seen_.size(), 4u);
  EXPECT_EQ(seen_.back(), Slab(5, 9));

  // No pointer: one empty region, and the box is let go.
  shape_->SetRegion(nullptr);
  ASSERT_EQ(seen_.size(), 5u);
  EXPECT_TRUE(seen_.back().IsEmpty());
  second_->Set(Slab(5, 6));
  EXPECT_EQ(seen_.size(), 5u);
}

TEST_F(DeepRegionGuardTest, NothingIsSignalledWithoutACallbackOrAfterTheGuardIsGone) {
  shape_->SetRegion(first_);
  auto guard = shape_->TraceRegion("test", kSync);
  guard->PushObjectState();
  first_->Set(Slab(0, 2));
  guard->OnChanged([this](const csg::Region3& region) { seen_.push_back(region); });
  EXPECT_TRUE(seen_.empty());

  guard.reset();
  first_->Set(Slab(0, 3));
  shape_->SetRegion(second_);
  second_->Set(Slab(5, 9));
  EXPECT_TRUE(seen_.empty());
}

TEST_F(DeepRegionGuardTest, AGuardWithoutAPointerReportsAnEmptyRegion) {
  int calls = 0;
  const auto guard = shape_->TraceRegion("test", kSync)->OnChanged([&calls] { ++calls; });
  guard->PushObjectState();
  EXPECT_EQ(calls, 1);
  shape_->SetRegion(first_);
  EXPECT_EQ(calls, 2);
  first_->Set(Slab(0, 4));
  EXPECT_EQ(calls, 3);
}

TEST_F(DeepRegionGuardTest, BufferedTracesDeliverAtTheFlush) {
  shape_->SetRegion(first_);
  const auto guard = Trace(kBuffered);
  first_->Set(Slab(0, 2));
  first_->Set(Slab(0, 3));
  EXPECT_TRUE(seen_.empty());
  buffered_->Flush();
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_.back(), Slab(0, 3));

  // The new box is traced from the flush that reports the pointer on.
  shape_->SetRegion(second_);
  buffered_->Flush();
  ASSERT_FALSE(seen_.empty());
  EXPECT_EQ(seen_.back(), Slab(5, 7));
  const size_t before = seen_.size();
  first_->Set(Slab(0, 1));
  second_->Set(Slab(5, 8));
  buffered_->Flush();
  ASSERT_EQ(seen_.size(), before + 1);
  EXPECT_EQ(seen_.back(), Slab(5, 8));
}

// The callback may drop the last reference to its own guard.
TEST_F(DeepRegionGuardTest, ACallbackMayReleaseItsGuard) {
  shape_->SetRegion(first_);
  std::shared_ptr<DeepRegion3Guard> guard = shape_->TraceRegion("test", kSync);
  int calls = 0;
  guard->OnChanged([&] {
    ++calls;
    guard.reset();
  });
  first_->Set(Slab(0, 2));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(guard);
  first_->Set(Slab(0, 3));
  EXPECT_EQ(calls, 1);
}

// A callback that points the box elsewhere while it hears of the box just
// pointed at (one, two and three deep), or of the pointer just cleared:
// the guard follows the box where the pointer ends, and only that one.
TEST_F(DeepRegionGuardTest, ACallbackThatMovesThePointerIsFollowedToWhereItEnds) {
  for (const bool fromNone : {false, true}) {
    for (int depth = 1; depth <= 3; ++depth) {
      SCOPED_TRACE(std::to_string(depth) + (fromNone ? ", from no pointer" : ""));
      shape_ = store_->AllocObject<MovementGuardShape>();
      std::vector<dm::SharedRegion3Box> boxes;
      for (int i = 0; i <= depth; ++i) boxes.push_back(NewBox(Slab(10 * i, 10 * i + 1)));
      if (fromNone) shape_->SetRegion(boxes[0]);
      int calls = 0;
      size_t next = fromNone ? 1 : 0;
      const auto guard = shape_->TraceRegion("test", kSync);
      guard->OnChanged([&](const csg::Region3&) {
        ++calls;
        if (next < boxes.size()) shape_->SetRegion(boxes[next++]);
      });
      if (fromNone) {
        shape_->SetRegion(nullptr);
      } else {
        shape_->SetRegion(boxes[next++]);
      }
      EXPECT_EQ(shape_->GetRegion(), boxes.back());
      const int moved = calls;
      for (size_t i = 0; i + 1 < boxes.size(); ++i) boxes[i]->Set(Slab(-2, -1));
      EXPECT_EQ(calls, moved);
      boxes.back()->Set(Slab(-4, -3));
      EXPECT_EQ(calls, moved + 1);
    }
  }
}

}  // namespace
}  // namespace veldrin::om
