// Deep region guards from Lua: a field that points at a boxed region is
// re-pointed and its region changed; the script's callback sees each.
#include <memory>

#include <gtest/gtest.h>

#include "csg/cube.h"
#include "csg/region.h"
#include "dm/boxed.h"
#include "dm/record.h"
#include "dm/region_boxes.h"
#include "lib/lua/luabind.h"
#include "lib/lua/om/deep_region_guard_binding.h"
#include "lib/lua/om/tests/om_lua_host_fixture.h"

namespace veldrin::lua::om {
namespace {

using PointerBox = ::veldrin::dm::Boxed<::veldrin::dm::SharedRegion3Box, 5>;

// A record whose one field points at a boxed region, as the shape
// components hold their regions.
class RegionPointer : public ::veldrin::dm::Record {
 public:
  static constexpr ::veldrin::dm::ObjectType kType = 3203;
  static constexpr int GetObjectTypeStatic() { return kType; }
  static constexpr const char* GetObjectClassNameStatic() { return "record"; }
  ::veldrin::dm::ObjectType GetObjectType() const override { return kType; }
  int GetRecordFieldCount() const override { return 1; }
  void InitializeRecordFields(int& fieldCount) override {
    AddRecordField("region", region, fieldCount);
  }

  PointerBox region;
};

class DeepRegionGuardBindingTest : public testing::OmLuaHostTest {
 protected:
  void SetUp() override {
    OmLuaHostTest::SetUp();
    store_->RegisterAllocator<RegionPointer>();
    holder_ = store_->AllocObject<RegionPointer>();
    box_ = store_->AllocObject<::veldrin::dm::Region3Box>();
    AddCube(0);
    luabind::globals(L)["g"] = TraceDeepRegion(holder_->region, "test", 4);
  }
  void TearDown() override {
    ASSERT_EQ(Run("g = nil"), "");
    holder_.reset();
    box_.reset();
    OmLuaHostTest::TearDown();
  }

  void AddCube(double x) {
    box_->Modify([x](csg::Region3& region) {
      region.Add(csg::Cube3(csg::Point3(x, 0, 0), csg::Point3(x + 1, 1, 1)));
    });
  }

  std::shared_ptr<RegionPointer> holder_;
  std::shared_ptr<::veldrin::dm::Region3Box> box_;
};

TEST_F(DeepRegionGuardBindingTest, CallbackSeesPushesRepointingAndRegionChanges) {
  ASSERT_EQ(Run(R"(
    seen = {}
    assert(tostring(g):find('LuaDeepRegion3fGuard'), tostring(g))
    g:on_changed(function(region) table.insert(seen, region:get_area()) end):push_object_state()
    assert(#seen == 1 and seen[1] == 0, #seen)
  )"),
            "");
  holder_->region = box_;
  AddCube(5);
  EXPECT_EQ(Run("assert(#seen == 3 and seen[2] == 1 and seen[3] == 2, #seen)"), "");

  // The copy handed over does not follow later changes.
  ASSERT_EQ(Run("g:on_changed(function(region) kept = region end):push_object_state()"), "");
  AddCube(9);
  EXPECT_EQ(Run("assert(kept:get_area() == 3)"), "");
}

TEST_F(DeepRegionGuardBindingTest, DestroyedGuardStopsAndRefusesItsMembers) {
  holder_->region = box_;
  EXPECT_EQ(Run(R"(
    seen = 0
    g:on_changed(function() seen = seen + 1 end)
    g:destroy()
    g:destroy()
    local ok, message = pcall(g.push_object_state, g)
    assert(not ok and message == "std::logic_error: 'called push_object_state on invalid trace'", message)
    ok, message = pcall(g.on_changed, g, function() end)
    assert(not ok and message == "std::logic_error: 'called on_changed on invalid trace'", message)
  )"),
            "");
  AddCube(3);
  EXPECT_EQ(Run("assert(seen == 0)"), "");
}

// Under the host's handler: the script's error is reported with its
// traceback and counted; the delivery's own line follows.
TEST_F(DeepRegionGuardBindingTest, FailingCallbackIsReportedAndTheChangeGoesOn) {
  holder_->region = box_;
  ASSERT_EQ(Run("g:on_changed(function() error('no thanks') end)"), "");
  const int32_t errors = host_->GetErrorCount();
  AddCube(2);
  EXPECT_EQ(host_->GetErrorCount(), errors + 1);
  const auto lines = MessagesWith("exception delivering lua trace: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("lua runtime error"), std::string::npos) << lines[0];
  EXPECT_FALSE(MessagesWith("no thanks").empty());
  EXPECT_FALSE(MessagesWith("stack traceback").empty());
  EXPECT_EQ(box_->Get().GetArea(), 2);
}

// The function is kept on the host's callback thread: the coroutine that
// gave it may end and be collected before the region changes.
TEST_F(DeepRegionGuardBindingTest, AFunctionGivenInsideACoroutineRunsAfterItEnded) {
  holder_->region = box_;
  ASSERT_EQ(Run(R"(
    seen = {}
    local co = coroutine.create(function()
      g:on_changed(function(region) table.insert(seen, region:get_area()) end)
    end)
    assert(coroutine.resume(co))
    assert(coroutine.status(co) == 'dead')
    co = nil
    collectgarbage('collect')
    collectgarbage('collect')
  )"),
            "");
  AddCube(4);
  EXPECT_EQ(Run("assert(#seen == 1 and seen[1] == 2, #seen)"), "");
  // Replaced, the first function's reference is let go on a live thread.
  ASSERT_EQ(Run("g:on_changed(function() end) collectgarbage('collect')"), "");
  AddCube(6);
  EXPECT_EQ(Run("assert(#seen == 1, #seen)"), "");
}

// The guard is held while its function runs: the script may destroy it
// and let the collector have it from inside the call.
TEST_F(DeepRegionGuardBindingTest, AFunctionMayDestroyItsGuardWhileItRuns) {
  holder_->region = box_;
  ASSERT_EQ(Run(R"(
    seen = 0
    g:on_changed(function() seen = seen + 1 g:destroy() g = nil collectgarbage('collect') end)
  )"),
            "");
  AddCube(4);
  AddCube(6);
  EXPECT_EQ(Run("assert(seen == 1, seen) g = false"), "");
}

}  // namespace
}  // namespace veldrin::lua::om
