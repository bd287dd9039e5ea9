/*
 * Checks how RegionDisplay follows region boxes that it is given by address. The explored region
 * goes to a callback, which the fixture records in shown_, while the visible region is only kept
 * for GetVisibleRegion. A change to a box arrives in two steps: Set stores the value and Flush
 * delivers it, so the tests look at the result before and after Flush. Addresses that lead to no
 * region box are refused with a log line.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/renderer/region_display.h"
#include "client/renderer/tests/renderer_fixture.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "dm/boxed.h"
#include "dm/store.h"
#include "dm/types/value_type_names.h"
#include "om/entity.h"

namespace veldrin::client {
namespace {

csg::Region2 Square(double min, double max) {
  return csg::Region2(csg::Rect2(csg::Point2(min, min), csg::Point2(max, max)));
}

class RegionDisplayTest : public testing::RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    log_ = std::make_unique<veldrin::testing::LogFile>();
    level_ =
        std::make_unique<veldrin::testing::ScopedCategoryLevel>(log::categories.client.core, 1);
    // The callback writes to shown_ through this, so the display must be gone before the fixture's
    // members are.
    display_ = std::make_unique<RegionDisplay>(
        *store_, [this](const csg::Region2& region) { shown_.push_back(region); });
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: the display was built on store_, which comes from the
    // base, so it goes before the base is torn down.
    display_.reset();
    level_.reset();
    log_.reset();
    RendererTest::TearDown();
  }
  std::shared_ptr<dm::Region2Box> MakeBox(const csg::Region2& value) {
    std::shared_ptr<dm::Region2Box> box = store_->AllocObject<dm::Region2Box>();
    box->Set(value);
    return box;
  }
  bool Logged(const std::string& text) const {
    for (const std::string& line : log_->Messages()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::unique_ptr<veldrin::testing::LogFile> log_;
  std::unique_ptr<veldrin::testing::ScopedCategoryLevel> level_;
  std::vector<csg::Region2> shown_;
  std::unique_ptr<RegionDisplay> display_;
};

TEST_F(RegionDisplayTest, ShowsTheExploredRegionAtOnceAndAfterEachFlush) {
  const std::shared_ptr<dm::Region2Box> box = MakeBox(Square(0, 4));
  ASSERT_TRUE(display_->RenderExploredRegion(box->GetObjectAddress()));
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0], Square(0, 4));
  box->Set(Square(0, 8));
  // Set alone shows nothing; the new region waits for the flush.
  EXPECT_EQ(shown_.size(), 1u);
  Flush();
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[1], Square(0, 8));

  // A second region replaces the first one's trace.
  const std::shared_ptr<dm::Region2Box> other = MakeBox(Square(1, 2));
  ASSERT_TRUE(display_->RenderExploredRegion(other->GetObjectAddress()));
  // The first box changes after the second took over. Were its trace still alive, the flush would
  // also show Square(0, 16) and the count would be 4.
  box->Set(Square(0, 16));
  Flush();
  ASSERT_EQ(shown_.size(), 3u);
  EXPECT_EQ(shown_[2], Square(1, 2));
}

TEST_F(RegionDisplayTest, KeepsTheVisibleRegionWithoutShowingIt) {
  const std::shared_ptr<dm::Region2Box> box = MakeBox(Square(2, 3));
  ASSERT_TRUE(display_->RenderVisibleRegion(box->GetObjectAddress()));
  EXPECT_EQ(display_->GetVisibleRegion(), Square(2, 3));
  box->Set(Square(2, 5));
  Flush();
  EXPECT_EQ(display_->GetVisibleRegion(), Square(2, 5));
  EXPECT_TRUE(shown_.empty());
  // Clear ends the trace but keeps the last region, so the later change to Square(2, 9) is not
  // seen and Square(2, 5) stays.
  display_->Clear();
  box->Set(Square(2, 9));
  Flush();
  EXPECT_EQ(display_->GetVisibleRegion(), Square(2, 5));
}

TEST_F(RegionDisplayTest, RefusesAddressesOfOtherObjects) {
  // Three kinds of bad address follow: a real object of another type, an address that leads
  // nowhere, and a number too large for 32 bits. Each call returns false and logs the address as
  // it was given.
  const std::string entity = MakeEntity()->GetObjectAddress();
  EXPECT_FALSE(display_->RenderExploredRegion(entity));
  EXPECT_TRUE(Logged("invalid explored region reference: " + entity));
  EXPECT_FALSE(display_->RenderVisibleRegion("object://nowhere/7"));
  EXPECT_TRUE(Logged("invalid visible region reference: object://nowhere/7"));
  EXPECT_FALSE(display_->RenderExploredRegion("object://game/99999999999"));
  EXPECT_TRUE(Logged("invalid explored region reference: object://game/99999999999"));
  EXPECT_TRUE(shown_.empty());
}

}  // namespace
}  // namespace veldrin::client
