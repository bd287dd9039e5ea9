// One rendered frame: its timing, the frame slots around the renderer's
// frame, the budget for waiting render entities and the time check.
#include "client/renderer/frame_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "client/core/client_slots.h"
#include "client/core/render_entity_host.h"
#include "core/assert.h"
#include "core/guard.h"
#include "game_engine/tests/recording_renderer.h"

namespace veldrin::client {
namespace {

// Records the frame's events in one list, in their order.
class FrameRecorder : public game_engine::testing::RecordingRenderer, public RenderEntityHost {
 public:
  // The overrides below and the fixture's slot callbacks all append here, so a single comparison
  // checks the order across the slots, the entity host and the renderer.
  std::vector<std::string> events;
  // Gets an entry only when a call carries a deadline, so an empty list after a frame means that
  // the entities had no time limit.
  std::vector<std::chrono::milliseconds> budgets;
  struct Rendered {
    int now, wallClock, delta;
    float interpolation;
    int offscreen;
  };
  std::vector<Rendered> frames;
  int renderMs = 0;  // how long a frame takes

  void RenderOneFrame(int now, int wallClock, int delta, float interpolation,
                      int offscreen) override {
    // sleep_for may overshoot, so renderMs is a lower bound on the frame's length; tests must read
    // the measured duration instead of assuming this one.
    if (renderMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(renderMs));
    events.push_back("render");
    frames.push_back({now, wallClock, delta, interpolation, offscreen});
  }
  void CreateRenderEntities(std::optional<Deadline> deadline) override {
    events.push_back("entities");
    if (deadline) {
      // Rounding up hides the microseconds spent between setting the deadline and reading the
      // clock here: 15.98 ms left is recorded as 16.
      budgets.push_back(std::chrono::ceil<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now()));
    }
  }
  void CreateRootRenderEntity(const std::shared_ptr<om::Entity>&) override {}
  void DestroyRenderEntity(const om::Entity&) override {}
  void UpdateDebugShapes(const tesseract::protocol::UpdateDebugShapes&) override {}
  void DestroyRenderEntities() override {}
  void CheckNoRenderEntities() override {}
};

class FrameRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    guards_.push_back(slots_.OnRenderFrameStart([this](const FrameStartInfo& info) {
      recorder_.events.push_back("start");
      starts_.push_back(info);
    }));
    guards_.push_back(slots_.OnRenderFrameFinished([this](const FrameStartInfo& info) {
      recorder_.events.push_back("finished");
      finished_.push_back(info);
    }));
  }

  ClientSlots slots_;
  FrameRecorder recorder_;
  // Must stay below slots_ and recorder_, since members are initialised in declaration order and
  // this one is built from both.
  FrameRenderer frames_{slots_, recorder_};
  std::vector<FrameStartInfo> starts_, finished_;
  // Declared last and so destroyed first, while the slots, the recorder and the vectors that the
  // callbacks write to still exist.
  std::vector<core::Guard> guards_;
};

TEST_F(FrameRendererTest, EachFrameFinishesEntitiesThenRendersBetweenItsSlots) {
  struct Step {
    uint32_t gameTime;
    float interpolation;
    int frameTime;
  };
  // frameTime is the step from the previous game time: 116 - 100 = 16, the repeated 116 gives 0,
  // and 150 - 116 = 34. The first frame counts from 0, hence 100.
  const Step steps[] = {{100, 0.25f, 100}, {116, 0.5f, 16}, {116, 0.75f, 0}, {150, 1.0f, 34}};
  for (const Step& step : steps) frames_.RenderFrame(recorder_, step.gameTime, step.interpolation);

  std::vector<std::string> expected;
  for (size_t i = 0; i < std::size(steps); ++i) {
    expected.insert(expected.end(), {"entities", "start", "render", "finished"});
  }
  EXPECT_EQ(recorder_.events, expected);
  ASSERT_EQ(starts_.size(), std::size(steps));
  ASSERT_EQ(recorder_.frames.size(), std::size(steps));
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    EXPECT_EQ(starts_[i].now, static_cast<int>(step.gameTime)) << i;
    EXPECT_EQ(starts_[i].frame_time, step.frameTime) << i;
    EXPECT_FLOAT_EQ(starts_[i].interpolate, step.interpolation) << i;
    // The wall clock depends on the machine, so only its sign can be checked.
    EXPECT_GE(starts_[i].frame_time_wallclock, 0) << i;
    EXPECT_EQ(finished_[i].now, starts_[i].now) << i;
    EXPECT_EQ(finished_[i].frame_time, starts_[i].frame_time) << i;
    const FrameRecorder::Rendered& frame = recorder_.frames[i];
    EXPECT_EQ(frame.now, static_cast<int>(step.gameTime)) << i;
    EXPECT_EQ(frame.delta, step.frameTime) << i;
    EXPECT_FLOAT_EQ(frame.interpolation, step.interpolation) << i;
    EXPECT_EQ(frame.offscreen, 0) << i;
  }
  EXPECT_EQ(frames_.GetLastRenderTime(), 150);
}

TEST_F(FrameRendererTest, WaitingEntitiesGetWhatTheLastFrameLeftOfTheBudgetButAtLeastFive) {
  struct Case {
    int maxLoadTime;
    int lastFrameMs;
  };
  for (const Case& c : {Case{16, 0}, Case{40, 0}, Case{3, 0}, Case{16, 8}, Case{12, 10}}) {
    frames_.SetMaxRenderEntityLoadTime(c.maxLoadTime);
    recorder_.renderMs = c.lastFrameMs;
    // This frame only produces the last duration for the next one to subtract. Adding 10 to the
    // last render time keeps the game time moving forward across the cases.
    frames_.RenderFrame(recorder_, static_cast<uint32_t>(frames_.GetLastRenderTime()) + 10, 0);
    recorder_.renderMs = 0;
    // Read before the second frame, which has a duration of its own.
    const int lastDuration = frames_.GetLastFrameDuration();
    EXPECT_GE(lastDuration, c.lastFrameMs);
    recorder_.budgets.clear();
    frames_.RenderFrame(recorder_, static_cast<uint32_t>(frames_.GetLastRenderTime()) + 10, 0);
    ASSERT_EQ(recorder_.budgets.size(), 1u);
    // With a limit of 16 and a measured 8 ms, 8 are left. With 12 and 10 only 2 would be left, so
    // the floor of 5 applies, as it does for a limit of 3.
    const int expected = std::max(5, c.maxLoadTime - lastDuration);
    EXPECT_LE(recorder_.budgets[0].count(), expected) << c.maxLoadTime << " " << c.lastFrameMs;
    // One millisecond of slack covers the time that passes before the recorder reads the clock.
    EXPECT_GE(recorder_.budgets[0].count(), expected - 1) << c.maxLoadTime << " " << c.lastFrameMs;
  }
}

TEST_F(FrameRendererTest, RenderingAgainFinishesEveryEntityThenDrawsTheLastFrameInTheMode) {
  frames_.RenderFrame(recorder_, 240, 0.5f);
  const FrameStartInfo last = starts_.back();
  recorder_.events.clear();
  recorder_.budgets.clear();
  frames_.RenderAgain(recorder_, 1);

  // Neither "start" nor "finished" appears: drawing again does not run the frame slots.
  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"entities", "render"}));
  EXPECT_TRUE(recorder_.budgets.empty()) << "the waiting entities had a deadline";
  ASSERT_EQ(recorder_.frames.size(), 2u);
  const FrameRecorder::Rendered& first = recorder_.frames[0];
  const FrameRecorder::Rendered& again = recorder_.frames[1];
  EXPECT_EQ(again.now, 240);
  EXPECT_EQ(again.wallClock, first.wallClock);
  // No game time passes between the two drawings, so the delta is 0 although the first frame's was
  // 240.
  EXPECT_EQ(again.delta, 0);
  EXPECT_FLOAT_EQ(again.interpolation, last.interpolate);
  EXPECT_EQ(again.offscreen, 1);
  EXPECT_EQ(starts_.size(), 1u);
  EXPECT_EQ(frames_.GetLastRenderTime(), 240);
}

TEST_F(FrameRendererTest, AGameTimeBeforeTheLastFrameFailsItsCheckButAWrapDoesNot) {
  frames_.RenderFrame(recorder_, 500, 0);
  try {
    frames_.RenderFrame(recorder_, 499, 0);
    ADD_FAILURE() << "an older frame was rendered";
  } catch (CrashException* crash) {
    // The exception is thrown as a pointer, so the handler owns it and has to delete it after
    // reading the text.
    EXPECT_NE(crash->GetText().find("game_time >= _lastRenderTime"), std::string::npos)
        << crash->GetText();
    delete crash;
  }
  EXPECT_EQ(recorder_.frames.size(), 1u);

  // Across the 32-bit wrap the time still goes forward.
  for (uint32_t time : {0x70000000u, 0xe0000000u, 0xfffffff0u, 0x10u}) {
    // Each step stays below 2^31, so its signed 32-bit difference is positive. Going from 500
    // straight to 0xe0000000 would exceed that, which is why 0x70000000 comes between.
    frames_.RenderFrame(recorder_, time, 0);
  }
  // The frame at 500 and the four above; the rejected 499 never reached the start slot.
  ASSERT_EQ(starts_.size(), 5u);
  // 0x10 - 0xfffffff0 is 0x20 in 32-bit unsigned arithmetic.
  EXPECT_EQ(starts_.back().frame_time, 0x20);

  // A new game's clock starts from 0 again.
  frames_.ResetClock();
  // Without the reset, 5 would lie before the last render time of 0x10 and fail the check seen
  // above.
  frames_.RenderFrame(recorder_, 5, 0);
  EXPECT_EQ(starts_.back().frame_time, 5);
}

}  // namespace
}  // namespace veldrin::client
