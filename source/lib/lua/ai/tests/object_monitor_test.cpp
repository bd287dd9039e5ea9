// The object monitor: which destructions reach the callback, and when.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "lib/lua/ai/lua_library.h"
#include "lib/lua/ai/object_monitor.h"
#include "lib/lua/ai/tests/ai_fixture.h"
#include "lib/lua/script_host/error_record.h"

namespace veldrin::lua::ai {
namespace {

using ::veldrin::om::Entity;

class ObjectMonitorTest : public testing::AiTest {
 protected:
  void SetUp() override {
    AiTest::SetUp();
    walker_ = Make("walker");
    monitor_ = std::make_shared<ObjectMonitor>(L, walker_, "walk u:3");
    for (int i = 0; i < 3; ++i) rocks_.push_back(Make("rock"));
  }
  void TearDown() override {
    monitor_.reset();
    rocks_.clear();
    walker_.reset();
    AiTest::TearDown();
  }

  void Listen() {
    monitor_->SetDestroyedCb(L, [this](lua_State* S, int id) {
      reports_.push_back(id);
      // A notice from a trace comes on the callback thread; a resume's on
      // the resumer's state.
      EXPECT_EQ(S, id == 0 ? L : host_->GetCallbackThread());
    });
  }
  int Id(int rock) const { return static_cast<int>(rocks_[rock]->GetObjectId()); }
  void Kill(int rock) { rocks_[rock].reset(); }

  std::shared_ptr<Entity> walker_;
  std::vector<std::shared_ptr<Entity>> rocks_;
  std::shared_ptr<ObjectMonitor> monitor_;
  std::vector<int> reports_;
};

TEST_F(ObjectMonitorTest, ADestructionWhileRunningIsReportedOnce) {
  testing::ScopedLevel level(log::categories.ai.object_monitor.level, 7);
  Listen();
  monitor_->ProtectObject(L, rocks_[0]);
  const int id = Id(0);
  Kill(0);
  EXPECT_EQ(reports_, std::vector<int>{id});
  EXPECT_TRUE(monitor_->WasDestroyed());
  EXPECT_EQ(
      MessagesWith("object monitor calling destroyed cb (" + std::to_string(id) + " is no more!)")
          .size(),
      1u);
}

TEST_F(ObjectMonitorTest, ResumeReportsAnyDestructionSinceConstructionAsIdZero) {
  testing::ScopedLevel level(log::categories.ai.object_monitor.level, 7);
  Listen();
  monitor_->ProtectObject(L, rocks_[0]);
  monitor_->ProtectObject(L, rocks_[1]);
  const int first = Id(0);
  Kill(0);
  monitor_->Pause(L);
  EXPECT_FALSE(monitor_->IsRunning());
  const int second = Id(1);
  Kill(1);
  EXPECT_EQ(MessagesWith("ignoring destory of " + std::to_string(second) + " (paused!)").size(),
            1u);
  EXPECT_EQ(reports_, std::vector<int>{first});
  monitor_->Resume(L);
  EXPECT_TRUE(monitor_->IsRunning());
  EXPECT_EQ(reports_, (std::vector<int>{first, 0}));
  // The flag is never cleared: every resume reports again.
  monitor_->Pause(L);
  monitor_->Resume(L);
  EXPECT_EQ(reports_, (std::vector<int>{first, 0, 0}));
  EXPECT_EQ(
      MessagesWith("at least one object got destroyed while paused.  calling destroyed cb.").size(),
      2u);
}

TEST_F(ObjectMonitorTest, WatchesEndWithUnprotectOrDestroy) {
  Listen();
  for (int rock = 0; rock < 3; ++rock) monitor_->ProtectObject(L, rocks_[rock]);
  monitor_->ProtectObject(L, rocks_[0]);
  EXPECT_EQ(monitor_->GetProtectedCount(), 3u);
  // The last entry fills the gap: the others still report their own ids.
  monitor_->UnprotectObject(L, static_cast<uint32_t>(Id(0)));
  monitor_->UnprotectObject(L, 999999);
  EXPECT_EQ(monitor_->GetProtectedCount(), 2u);
  const int second = Id(1);
  const int third = Id(2);
  Kill(0);
  Kill(2);
  Kill(1);
  EXPECT_EQ(reports_, (std::vector<int>{third, second}));

  rocks_.push_back(Make("rock"));
  monitor_->ProtectObject(L, rocks_[3]);
  monitor_->Destroy(L);
  EXPECT_EQ(monitor_->GetProtectedCount(), 0u);
  Kill(3);
  EXPECT_EQ(reports_.size(), 2u);
}

TEST_F(ObjectMonitorTest, WithoutACallbackADestructionIsOnlyNoted) {
  testing::ScopedLevel level(log::categories.ai.object_monitor.level, 7);
  monitor_->ProtectObject(L, rocks_[0]);
  const int id = Id(0);
  Kill(0);
  EXPECT_TRUE(monitor_->WasDestroyed());
  EXPECT_EQ(MessagesWith("ignoring destory of " + std::to_string(id) + " (no destroy cb!)").size(),
            1u);
  // A callback set later hears of it on resume.
  Listen();
  monitor_->Resume(L);
  EXPECT_EQ(reports_, std::vector<int>{0});
}

TEST_F(ObjectMonitorTest, ACallbackMayDestroyTheMonitorThatCallsIt) {
  monitor_->ProtectObject(L, rocks_[0]);
  monitor_->ProtectObject(L, rocks_[1]);
  bool called = false;
  monitor_->SetDestroyedCb(L, [this, &called](lua_State* S, int) {
    called = true;
    monitor_->Destroy(S);
    monitor_.reset();
  });
  Kill(0);
  EXPECT_TRUE(called);
  EXPECT_EQ(monitor_, nullptr);
  Kill(1);
}

// The callback asks the unit's thread whether it runs, as a unit does: a
// thread whose class raises on the lookup fails that notice alone, reported,
// though the destruction came from native code.
TEST_F(ObjectMonitorTest, ACallbackThatMeetsARaisingLookupIsReported) {
  std::vector<std::string> errors;
  host_->SetNotifyErrorCb(
      [&errors](const ErrorRecord& record) { errors.push_back(record.summary); });
  // Each raise has a text of its own: the host reports a repeat once.
  ASSERT_EQ(Run("local n = 0 strict_thread = setmetatable({}, "
                "{__index = function(_, k) n = n + 1 error('no ' .. k .. ' ' .. n, 0) end})"),
            "");
  const luabind::object thread = luabind::globals(L)["strict_thread"];
  int asked = 0;
  monitor_->SetDestroyedCb(L, [&](lua_State* S, int) {
    ++asked;
    ThreadIsRunning(thread, S);
  });
  monitor_->ProtectObject(L, rocks_[0]);
  monitor_->ProtectObject(L, rocks_[1]);
  lua_State* T = host_->GetCallbackThread();
  const int top = lua_gettop(T);
  Kill(0);
  Kill(1);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(lua_gettop(T), top);
  EXPECT_EQ(errors, (std::vector<std::string>{"no is_running 1", "no is_running 2"}));
  EXPECT_EQ(Run("x = 1"), "");
}

TEST_F(ObjectMonitorTest, ANullObjectFailsItsCheck) {
  lua::testing::ExpectCrash([&] { monitor_->ProtectObject(L, nullptr); });
  EXPECT_FALSE(MessagesWith("Assertion Failed: obj(lib/lua/ai/object_monitor:59)").empty());
}

}  // namespace
}  // namespace veldrin::lua::ai
