// Fades, cross-fades and volumes as OpenAL mixes them into the loopback
// device, stepped by the test's own sample clock: 10 ms mixed, then one
// update with dt 10. Each test destroys its audio objects before reading
// what was mixed.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "audio/audio_manager.h"
#include "audio/channel.h"
#include "audio/tests/audio_fixture.h"
#include "audio/tests/clips.h"
#include "audio/tests/loopback_device.h"

namespace veldrin::audio {
namespace {

constexpr unsigned kWindowMs = 10;
using testing::LoopbackDevice;

TrackInfo Music(const std::string& name, int volume, int fade, bool loop = false) {
  return TrackInfo(TrackEntry(name, 0, false), {}, volume, fade, loop);
}

class RenderedTest : public testing::AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    device_ = std::make_unique<LoopbackDevice>();
  }
  void TearDown() override {
    device_.reset();
    AudioTest::TearDown();
  }

  // Mixes `ms` in steps, calling `step` with each step's milliseconds.
  // Before each step it waits while `starting` tells that SFML's thread has
  // yet to start a music source: the one part of the mix that does not
  // follow the test's clock.
  void RunFor(uint32_t ms, const std::function<void(int32_t)>& step,
              const std::function<bool()>& starting = nullptr) {
    for (uint32_t mixed = 0; mixed < ms; mixed += LoopbackDevice::kStepMs) {
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (starting && starting()) {
        if (std::chrono::steady_clock::now() > giveUp) {
          ADD_FAILURE() << "SFML's thread did not start the music within 10 s";
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      device_->RenderStep();
      step(static_cast<int32_t>(LoopbackDevice::kStepMs));
    }
  }

  testing::Rendered Render() const { return device_->GetRendered(); }

  // Window of `ms` after `start`.
  static size_t At(int start, int ms) { return static_cast<size_t>(start) + ms / kWindowMs; }
  static int Ms(int windows) { return windows * static_cast<int>(kWindowMs); }

  std::unique_ptr<LoopbackDevice> device_;
};

TEST_F(RenderedTest, MusicFromAZipFadesInLinearlyOverItsFadeTime) {
  {
    Channel channel("music", &LoopbackDevice::RenderedMs);
    const auto update = [&](int32_t dt) { channel.Update(dt); };
    const auto starting = [&] { return channel.IsAnyTrackStarting(); };
    channel.PlayTrack(Music("audio_zip/clips/tone.ogg", 100, 400));
    RunFor(800, update, starting);
  }
  const auto envelope = testing::ToneEnvelope(Render(), 500, kWindowMs);
  const double full = *std::max_element(envelope.begin(), envelope.end());
  ASSERT_GT(full, 0.2);
  const int t10 = testing::FirstWindowReaching(envelope, 0.10 * full);
  const int t50 = testing::FirstWindowReaching(envelope, 0.50 * full);
  const int t90 = testing::FirstWindowReaching(envelope, 0.90 * full);
  ASSERT_GE(t10, 0);
  // Linear over 400 ms: 10 % to 90 % takes 320 ms, the middle comes halfway.
  EXPECT_NEAR(Ms(t90 - t10), 320, 50);
  EXPECT_NEAR(Ms(t50 - t10), 160, 40);
  // Then it stays at the full volume.
  EXPECT_NEAR(testing::MeanOf(envelope, At(t90, 100), At(t90, 300)), full, 0.05 * full);
}

TEST_F(RenderedTest, AQueuedTrackCrossFadesOnceTheRemainingTimeReachesItsFade) {
  {
    Channel channel("music", &LoopbackDevice::RenderedMs);
    const auto update = [&](int32_t dt) { channel.Update(dt); };
    const auto starting = [&] { return channel.IsAnyTrackStarting(); };
    channel.PlayTrack(Music("audio_test/clips/tone.wav", 100, 0));     // 500 Hz, 1 s
    channel.QueueTrack(Music("audio_test/clips/high.ogg", 100, 400));  // 1000 Hz
    RunFor(1500, update, starting);
  }
  const testing::Rendered rendered = Render();
  const auto low = testing::ToneEnvelope(rendered, 500, kWindowMs);
  const auto high = testing::ToneEnvelope(rendered, 1000, kWindowMs);
  const double lowFull = *std::max_element(low.begin(), low.end());
  const double highFull = *std::max_element(high.begin(), high.end());
  ASSERT_GT(lowFull, 0.2);
  ASSERT_GT(highFull, 0.2);

  const int start = testing::FirstWindowReaching(low, 0.9 * lowFull);  // no fade-in
  ASSERT_GE(start, 0);
  // Until 600 ms only the first track is heard, at full volume.
  EXPECT_NEAR(testing::MeanOf(low, At(start, 100), At(start, 550)), lowFull, 0.05 * lowFull);
  EXPECT_LT(testing::MeanOf(high, At(start, 0), At(start, 550)), 0.02 * highFull);
  // Then each goes linearly over 400 ms: they cross at 800 ms, near half.
  const int highHalf = testing::FirstWindowReaching(high, 0.5 * highFull, start);
  EXPECT_NEAR(Ms(highHalf - start), 800, 60);
  EXPECT_NEAR(low[highHalf], 0.5 * lowFull, 0.15 * lowFull);
  EXPECT_NEAR(testing::MeanOf(high, At(start, 1050), At(start, 1350)), highFull, 0.05 * highFull);
  EXPECT_LT(testing::MeanOf(low, At(start, 1050), At(start, 1350)), 0.02 * lowFull);
}

TEST_F(RenderedTest, PlayerVolumesScaleMusicAtOnceAndLaterEffects) {
  {
    AudioManager manager(&LoopbackDevice::RenderedMs);
    const auto update = [&](int32_t) { manager.Update(); };
    const auto starting = [&] { return manager.IsAnyTrackStarting(); };
    manager.PlayTrack("music", Music("audio_test/clips/long.ogg", 100, 0, true));  // 500 Hz
    const int first = manager.PlaySound("audio_test/clips/high.ogg", 100);         // 1000 Hz
    RunFor(400, update, starting);
    manager.SetPlayerVolume(0.5f, 0.5f);
    RunFor(200, update, starting);
    manager.StopSound(first);
    manager.PlaySound("audio_test/clips/high.ogg", 50);  // 50 x 0.5: a quarter
    RunFor(400, update, starting);
  }
  const testing::Rendered rendered = Render();
  const auto music = testing::ToneEnvelope(rendered, 500, kWindowMs);
  const auto effect = testing::ToneEnvelope(rendered, 1000, kWindowMs);
  const double full = *std::max_element(music.begin(), music.end());
  const int start = testing::FirstWindowReaching(music, 0.9 * full);
  ASSERT_GE(start, 0);

  const double musicBefore = testing::MeanOf(music, At(start, 100), At(start, 350));
  const double effectBefore = testing::MeanOf(effect, At(start, 100), At(start, 350));
  ASSERT_GT(effectBefore, 0.2);
  // The moments of change are read from the sound itself: on a loaded
  // machine the steps above can run late.
  const int halved = testing::FirstWindowBelow(music, 0.75 * musicBefore, At(start, 350));
  ASSERT_GE(halved, 0);
  // Music follows the new factor at once; the playing effect keeps its volume.
  EXPECT_NEAR(testing::MeanOf(music, At(halved, 30), At(halved, 130)) / musicBefore, 0.5, 0.04);
  EXPECT_NEAR(testing::MeanOf(effect, At(halved, 30), At(halved, 130)) / effectBefore, 1.0, 0.04);
  // The next effect plays at its volume times the factor.
  const int replaced = testing::FirstWindowBelow(effect, 0.6 * effectBefore, At(halved, 130));
  ASSERT_GE(replaced, 0);
  EXPECT_NEAR(testing::MeanOf(effect, At(replaced, 50), At(replaced, 200)) / effectBefore, 0.25,
              0.03);
}

TEST_F(RenderedTest, OnlyMonoEffectsAreAttenuatedByTheirPosition) {
  const auto playFor = [this](Sound& sound, float x) {
    sound.setPosition(x, 0, 0);
    sound.play();
    RunFor(300, [](int32_t) {});
    sound.stop();
    RunFor(100, [](int32_t) {});
  };
  {
    AudioManager manager(&LoopbackDevice::RenderedMs);  // inverse_clamp: a tenth at distance 10
    const auto mono = manager.GetSound("audio_test/clips/tone.wav", 0);
    const auto stereo = manager.GetSound("audio_test/clips/stereo.wav", 0);
    for (const auto& sound : {mono, stereo}) sound->setLoop(true);
    playFor(*mono, 0);
    playFor(*mono, 10);
    playFor(*stereo, 0);
    playFor(*stereo, 10);
  }
  const auto envelope = testing::ToneEnvelope(Render(), 500, kWindowMs);
  const double full = *std::max_element(envelope.begin(), envelope.end());
  // Both channels of the stereo file reach the mono mix: it may be the
  // loudest, so the start is found at a quarter of the peak.
  const int start = testing::FirstWindowReaching(envelope, 0.25 * full);
  ASSERT_GE(start, 0);
  const auto level = [&](int segment) {
    return testing::MeanOf(envelope, At(start, 400 * segment + 50), At(start, 400 * segment + 250));
  };
  EXPECT_NEAR(level(1) / level(0), 0.1, 0.02);
  EXPECT_GT(level(2), 0.5 * level(0));
  EXPECT_NEAR(level(3) / level(2), 1.0, 0.05);
}

TEST_F(RenderedTest, NegativeVolumesAreSilence) {
  {
    AudioManager manager(&LoopbackDevice::RenderedMs);
    const auto update = [&](int32_t) { manager.Update(); };
    const auto starting = [&] { return manager.IsAnyTrackStarting(); };
    manager.PlayTrack("music", Music("audio_test/clips/long.ogg", -50, 0, true));  // 500 Hz
    manager.PlaySound("audio_test/clips/high.ogg", -50);                           // 1000 Hz
    RunFor(300, update, starting);
    // A reference: what can be heard.
    manager.PlaySound("audio_test/clips/high.ogg", 100);
    RunFor(300, update, starting);
  }
  const testing::Rendered rendered = Render();
  const auto music = testing::ToneEnvelope(rendered, 500, kWindowMs);
  const auto effect = testing::ToneEnvelope(rendered, 1000, kWindowMs);
  const double heard = *std::max_element(effect.begin(), effect.end());
  ASSERT_GT(heard, 0.2);
  const int reference = testing::FirstWindowReaching(effect, 0.5 * heard);
  ASSERT_GT(reference, 20);
  // The windows around the reference's start hear its onset at every
  // frequency; they are left out.
  const auto before = static_cast<size_t>(reference) - 2;
  EXPECT_LT(testing::MeanOf(effect, 0, before), 0.01 * heard);
  EXPECT_LT(testing::MeanOf(music, 0, before), 0.01 * heard);
  EXPECT_LT(testing::MeanOf(music, before + 5, music.size()), 0.01 * heard);
}

}  // namespace
}  // namespace veldrin::audio
