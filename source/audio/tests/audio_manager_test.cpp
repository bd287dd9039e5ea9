// The manager: volumes in the settings, the attenuation model, the clock of
// Update, channel names and the memory estimate.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <AL/al.h>
#include <gtest/gtest.h>

#include "audio/audio_manager.h"
#include "audio/tests/audio_fixture.h"

namespace veldrin::audio {
namespace {

// A silence without successors and with a fade of 0, so whatever it replaces ends at once.
TrackInfo Silence(int32_t ms) {
  return TrackInfo(TrackEntry("<empty>", ms, true), {}, 100, 0, false);
}

class AudioManagerTest : public testing::AudioTest {
 protected:
  // Starts from an empty table, so the result is one report alone.
  static uint64_t Estimate(const AudioManager& manager) {
    MemoryTable table;
    manager.ReportMemoryUsage(table);
    return table.at(kMemoryGroup).at(nullptr);
  }
};

TEST_F(AudioManagerTest, WithoutSettingsBothFactorsAreOneAndTheModelIsInverseClamped) {
  AudioManager manager(&AudioTest::Now);
  EXPECT_EQ(manager.GetBgmVolume(), 1.0f);
  EXPECT_EQ(manager.GetEfxVolume(), 1.0f);
  EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), AL_INVERSE_DISTANCE_CLAMPED);
}

// Names are case-sensitive: "Exp" counts as unknown, and an unknown name gives the linear model,
// not the inverse clamped one that applies without a setting.
TEST_F(AudioManagerTest, TheAttenuationSettingPicksTheDistanceModel) {
  const struct {
    const char* name;
    ALenum model;
  } cases[] = {
      {"linear", AL_LINEAR_DISTANCE},   {"linear_clamp", AL_LINEAR_DISTANCE_CLAMPED},
      {"exp", AL_EXPONENT_DISTANCE},    {"exp_clamp", AL_EXPONENT_DISTANCE_CLAMPED},
      {"inverse", AL_INVERSE_DISTANCE}, {"inverse_clamp", AL_INVERSE_DISTANCE_CLAMPED},
      {"Linear", AL_LINEAR_DISTANCE},   {"Exp", AL_LINEAR_DISTANCE},
      {"cubic", AL_LINEAR_DISTANCE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reload({std::string("audio.attenuation_func=") + c.name});
    AudioManager manager(&AudioTest::Now);
    EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), c.model);
  }
}

// "loud" is no number, so that factor falls back to 1 while the valid one beside it is still
// taken.
TEST_F(AudioManagerTest, VolumeFactorsComeFromTheSettings) {
  Reload({"audio.bgm_volume=0.3", "audio.efx_volume=loud"});
  AudioManager manager(&AudioTest::Now);
  EXPECT_FLOAT_EQ(manager.GetBgmVolume(), 0.3f);
  EXPECT_EQ(manager.GetEfxVolume(), 1.0f);
}

// The first manager is gone before the file is read, and the second gets the values only through a
// fresh load. 0.5 and 0.25 are exact in binary, so EXPECT_EQ holds after the trip through JSON.
TEST_F(AudioManagerTest, SetPlayerVolumeStoresBothFactorsInTheUserSettings) {
  {
    AudioManager manager(&AudioTest::Now);
    manager.SetPlayerVolume(0.5f, 0.25f);
    EXPECT_EQ(manager.GetBgmVolume(), 0.5f);
    EXPECT_EQ(manager.GetEfxVolume(), 0.25f);
  }
  const json::Node saved = core::Config::ReadJsonFile(UserFile());
  EXPECT_EQ(saved.Get<float>("audio.bgm_volume", 0), 0.5f);
  EXPECT_EQ(saved.Get<float>("audio.efx_volume", 0), 0.25f);

  Reload({});
  AudioManager again(&AudioTest::Now);
  EXPECT_EQ(again.GetBgmVolume(), 0.5f);
  EXPECT_EQ(again.GetEfxVolume(), 0.25f);
}

// A pair is taken or refused as a whole: {0.5, NaN} leaves the first factor at 1 too. Each refusal
// logs one message and the settings file keeps its bytes.
TEST_F(AudioManagerTest, FactorsThatAreNegativeOrNotFiniteChangeNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<std::pair<float, float>> cases = {
      {nan, 0.5f}, {0.5f, nan}, {inf, 0.5f}, {0.5f, -inf}, {-0.25f, 0.5f}, {0.5f, -0.0001f}};
  AudioManager manager(&AudioTest::Now);
  const std::string settings = ReadFile(UserFile());
  for (const auto& [bgm, efx] : cases) {
    SCOPED_TRACE(std::to_string(bgm) + " " + std::to_string(efx));
    const size_t before = CountMessages("ignoring player volumes");
    manager.SetPlayerVolume(bgm, efx);
    EXPECT_EQ(CountMessages("ignoring player volumes") - before, 1u);
    EXPECT_EQ(manager.GetBgmVolume(), 1.0f);
    EXPECT_EQ(manager.GetEfxVolume(), 1.0f);
  }
  EXPECT_EQ(ReadFile(UserFile()), settings);
  // 0 is a volume: silence.
  manager.SetPlayerVolume(0.0f, 0.0f);
  EXPECT_EQ(manager.GetBgmVolume(), 0.0f);
}

TEST_F(AudioManagerTest, UnknownChannelNamesAreLoggedAndTouchNothing) {
  AudioManager manager(&AudioTest::Now);
  const uint64_t before = Estimate(manager);
  manager.PlayTrack("voice", Silence(100));
  manager.QueueTrack("Music", Silence(100));
  // Gives a wrongly accepted track the chance to start, which would log "playing empty track".
  manager.Update();
  EXPECT_EQ(CountMessages("no audio channel named \"voice\""), 1u);
  EXPECT_EQ(CountMessages("no audio channel named \"Music\""), 1u);
  EXPECT_EQ(Estimate(manager), before);
  EXPECT_EQ(CountMessages("playing empty track"), 0u);
}

// The step is an unsigned difference, which stays right across the wrap: from 0xFFFFFF00 to 0 it
// is 256. The last step, 2147483547, still fits a signed 32-bit value.
TEST_F(AudioManagerTest, UpdateAdvancesByTheClockFromZeroAndAcrossItsWrap) {
  SetNow(0xFFFFF000u);
  AudioManager manager(&AudioTest::Now);
  // Replaces the running silence and updates: the replaced one is cleared in that update, and its
  // log line carries the step. The match must be exact, since a search for 256 would also find
  // 2560.
  const auto updateWithACleared = [&](uint32_t now, const std::string& expected) {
    manager.PlayTrack("ambient", Silence(100000));  // the one before fades out at once
    SetNow(now);
    manager.Update();
    EXPECT_EQ(CountExactly("[channel \"ambient\"] clearing out <empty> from _playing. update dt: " +
                           expected),
              1u)
        << "at " << now;
  };
  manager.PlayTrack("ambient", Silence(100000));
  updateWithACleared(0xFFFFF500u, "0");  // the first update
  updateWithACleared(0xFFFFFF00u, "2560");
  updateWithACleared(0u, "256");    // wrapped
  updateWithACleared(100u, "100");  // a clock that read 0 is no first update
  updateWithACleared(0x7FFFFFFFu, "2147483547");
}

// SoundPool reserves its entries up front and limit 0 makes no instance count, so a new path adds
// only its map node and its samples.
TEST_F(AudioManagerTest, TheMemoryEstimateCountsDecodedSamplesTwice) {
  AudioManager manager(&AudioTest::Now);
  MemoryTable table;
  // A value is there beforehand: the report must raise it and open no other group or key.
  table[kMemoryGroup][nullptr] = 1;
  manager.ReportMemoryUsage(table);
  const uint64_t start = table.at(kMemoryGroup).at(nullptr);
  EXPECT_GT(start, 1u);
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(table.at(kMemoryGroup).size(), 1u);

  // Two paths first, so the buffer map has its buckets.
  manager.GetSound("audio_test/clips/tone.ogg", 0);
  manager.GetSound("audio_zip/clips/tone.ogg", 0);
  const uint64_t cached = Estimate(manager);
  // Names of one length: only the samples tell them apart.
  manager.GetSound("audio_test/clips/empty.wav", 0);
  const uint64_t failed = Estimate(manager);
  manager.GetSound("audio_test/clips/tone.flac", 0);
  const uint64_t decoded = Estimate(manager);

  const std::string key = "audio_test/clips/empty.wav";
  // The failed path keeps its node: the key, the null buffer pointer, two more words and the key's
  // characters on the heap.
  EXPECT_EQ(failed - cached, sizeof(std::string) + 3 * sizeof(void*) + key.capacity());
  // Taking off the node's cost leaves the samples: one second of mono at 44100 Hz, two bytes each.
  EXPECT_EQ((decoded - failed) - (failed - cached), 2u * 44100u);
}

}  // namespace
}  // namespace veldrin::audio
