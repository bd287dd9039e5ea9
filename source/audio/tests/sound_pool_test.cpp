// The sound effect pool: decoding once, ids, instance limits, the limit of
// 200 sounds and the empty sound.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/sound_pool.h"
#include "audio/tests/audio_fixture.h"
#include "audio/tests/clips.h"
#include "resources/exception.h"

namespace veldrin::audio {
namespace {

constexpr const char* kTone = "audio_test/clips/tone.wav";
// For tests whose sounds must still be playing some lines later; the other clip is over after one
// second.
constexpr const char* kLong = "audio_test/clips/long.ogg";

// Every test starts with a new pool, so the ids it expects count from 1.
class SoundPoolTest : public testing::AudioTest {
 protected:
  static bool IsEmptySound(const std::shared_ptr<Sound>& sound) {
    // The empty sound is a real object without a buffer. A null pointer does not pass for it.
    return sound && sound->getBuffer() == nullptr;
  }

  // Held by pointer so that a test can destroy the pool while it still keeps sounds.
  std::unique_ptr<SoundPool> pool_ = std::make_unique<SoundPool>();
};

TEST_F(SoundPoolTest, DecodesEveryFormatFromFoldersAndZips) {
  const struct {
    const char* path;
    unsigned channels;
  } cases[] = {
      {"audio_test/clips/tone.wav", 1},  {"audio_test/clips/tone.ogg", 1},
      {"audio_test/clips/tone.flac", 1}, {"audio_test/clips/stereo.wav", 2},
      {"audio_zip/clips/tone.wav", 1},   {"audio_zip/clips/tone.ogg", 1},
      {"audio_zip/clips/tone.flac", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::shared_ptr<Sound> sound = pool_->GetSound(c.path, 0);
    ASSERT_NE(sound->getBuffer(), nullptr);
    EXPECT_EQ(sound->getBuffer()->getChannelCount(), c.channels);
    // SFML counts the samples of all channels together: one second at 44100 Hz is 44100 for mono
    // and 88200 for stereo.
    EXPECT_EQ(sound->getBuffer()->getSampleCount(), 44100u * c.channels);
    // A sound from GetSound waits as paused, not stopped, since stopped sounds are the ones the
    // pool may collect.
    EXPECT_EQ(sound->getStatus(), sf::SoundSource::Paused);
  }
}

TEST_F(SoundPoolTest, IdsCountFromOneAndTheEmptySoundIsZero) {
  EXPECT_EQ(pool_->PlaySound(kLong, 100, 1.0f), 1);
  EXPECT_EQ(pool_->PlaySound(kLong, 100, 1.0f), 2);
  // Takes id 3 though no id is returned. The garbage file then gives 0 and uses up none, so the
  // next sound is 4.
  pool_->GetSound(kTone, 0);
  EXPECT_EQ(pool_->PlaySound("audio_test/clips/garbage.flac", 100, 1.0f), 0);
  EXPECT_EQ(pool_->PlaySound(kLong, 100, 1.0f), 4);

  EXPECT_FALSE(pool_->StopSound(0));
  EXPECT_TRUE(pool_->StopSound(2));
  EXPECT_FALSE(pool_->StopSound(2));  // already stopped
  EXPECT_FALSE(pool_->StopSound(99));
  EXPECT_TRUE(pool_->StopSound(3));  // a sound from GetSound, paused
}

TEST_F(SoundPoolTest, StoppingASoundThatEndedFindsNothing) {
  const int id = pool_->PlaySound(kTone, 100, 1.0f);
  // Real time has to pass here, 300 ms more than the tone needs.
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));  // the tone lasts 1 s
  EXPECT_FALSE(pool_->StopSound(id));
}

TEST_F(SoundPoolTest, BadFilesGiveTheEmptySoundAndAreTriedAgainEachTime) {
  const char* bad[] = {"audio_test/clips/empty.wav", "audio_test/clips/truncated.wav",
                       "audio_test/clips/garbage.flac", "audio_zip/clips/truncated.wav",
                       "audio_zip/clips/garbage.flac"};
  for (const char* path : bad) {
    SCOPED_TRACE(path);
    EXPECT_EQ(pool_->PlaySound(path, 100, 1.0f), 0);
    EXPECT_TRUE(IsEmptySound(pool_->GetSound(path, 0)));
    // One message comes from PlaySound and one from GetSound.
    EXPECT_EQ(CountMessages(std::string("Can't find Sound Effect! ") + path), 2u);
  }
  // The pool is unharmed.
  EXPECT_EQ(pool_->PlaySound(kTone, 100, 1.0f), 1);
}

TEST_F(SoundPoolTest, APathTheResourceManagerCannotOpenThrowsAndAddsNothing) {
  EXPECT_THROW(pool_->GetSound("audio_test/clips/missing.wav", 0), res::InvalidFilePath);
  EXPECT_THROW(pool_->PlaySound("nomod/a.wav", 100, 1.0f), res::InvalidFilePath);
  EXPECT_EQ(pool_->PlaySound(kTone, 100, 1.0f), 1);
}

TEST_F(SoundPoolTest, InstanceLimitsCountLiveSoundsOfThePath) {
  const auto first = pool_->GetSound(kTone, 2);
  const auto second = pool_->GetSound(kTone, 2);
  second->play();
  EXPECT_FALSE(IsEmptySound(first));
  EXPECT_FALSE(IsEmptySound(second));
  // The paused first sound and the playing second one both count, so the limit of 2 is reached.
  EXPECT_TRUE(IsEmptySound(pool_->GetSound(kTone, 2)));
  // Other paths and unlimited requests are not held back.
  EXPECT_FALSE(IsEmptySound(pool_->GetSound(kTone, 0)));
  EXPECT_FALSE(IsEmptySound(pool_->GetSound("audio_test/clips/tone.ogg", 2)));

  second->stop();
  // Stopping one of the two frees one place. This request takes it, and although the caller drops
  // the returned pointer at once, the pool keeps the sound, so the next request is refused.
  EXPECT_FALSE(IsEmptySound(pool_->GetSound(kTone, 2)));
  EXPECT_TRUE(IsEmptySound(pool_->GetSound(kTone, 2)));
  // A paused sound nobody played is in use: never collected.
  EXPECT_EQ(first->getStatus(), sf::SoundSource::Paused);
}

TEST_F(SoundPoolTest, UncountedSoundsDoNotFreeALimitedPath) {
  const auto limited = pool_->GetSound(kTone, 1);
  // PlaySound passes no limit, so its sound is not counted for the path, and stopping it must not
  // lower the count.
  const int played = pool_->PlaySound(kTone, 100, 1.0f);
  ASSERT_TRUE(pool_->StopSound(played));
  // The collection takes the stopped sound of PlaySound; the limited one
  // still holds the only instance.
  EXPECT_TRUE(IsEmptySound(pool_->GetSound(kTone, 1)));
  limited->stop();
  EXPECT_FALSE(IsEmptySound(pool_->GetSound(kTone, 1)));
}

TEST_F(SoundPoolTest, FailedDecodesDoNotUseUpTheLimit) {
  const std::string path = "audio_test/clips/later.wav";
  WriteClip("clips/later.wav", "not yet a sound");
  // Three failures against a limit of 2: if failures were counted, the two good requests further
  // down would be refused.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(IsEmptySound(pool_->GetSound(path, 2)));
  EXPECT_THROW(pool_->GetSound("audio_test/clips/missing.wav", 1), res::InvalidFilePath);

  WriteClip("clips/later.wav", testing::EncodeTone(".wav", 500, 0.5));
  EXPECT_FALSE(IsEmptySound(pool_->GetSound(path, 2)));
  EXPECT_FALSE(IsEmptySound(pool_->GetSound(path, 2)));
  EXPECT_TRUE(IsEmptySound(pool_->GetSound(path, 2)));

  WriteClip("clips/missing.wav", testing::EncodeTone(".wav", 500, 0.5));
  // The earlier throw for this path came with a limit of 1, so a single leaked count would give
  // the empty sound here.
  EXPECT_FALSE(IsEmptySound(pool_->GetSound("audio_test/clips/missing.wav", 1)));
}

TEST_F(SoundPoolTest, AFullPoolGivesTheEmptySoundAndSaysHowManyPathsAreLimited) {
  // Asserted, because the checks below hold only for a pool that is really full.
  for (size_t i = 0; i < SoundPool::kMaxSounds; ++i) ASSERT_NE(pool_->PlaySound(kLong, 0, 1.0f), 0);
  EXPECT_EQ(pool_->PlaySound(kLong, 0, 1.0f), 0);
  EXPECT_TRUE(IsEmptySound(pool_->GetSound(kTone, 5)));
  // These 200 sounds were played without a limit, so no path is being counted and the size is 0.
  EXPECT_EQ(CountMessages("ran out of sounds!  count size: 0"), 2u);
  EXPECT_EQ(pool_->GetScanCount(), 2u);

  // Stopped sounds make room again, one request at a time.
  ASSERT_TRUE(pool_->StopSound(7));
  ASSERT_TRUE(pool_->StopSound(8));
  EXPECT_FALSE(IsEmptySound(pool_->GetSound(kTone, 5)));
  EXPECT_FALSE(IsEmptySound(pool_->GetSound("audio_test/clips/tone.ogg", 5)));
  // Two stopped sounds made two places, both taken again by now. The path has one of its five
  // instances, so it is the full pool that refuses, and the size of 2 below stands for the two
  // paths just requested with a limit.
  EXPECT_TRUE(IsEmptySound(pool_->GetSound(kTone, 5)));
  EXPECT_EQ(CountMessages("ran out of sounds!  count size: 2"), 1u);
}

TEST_F(SoundPoolTest, BelowTheLimitOnlyAPathAtItsLimitScansThePool) {
  std::vector<std::shared_ptr<Sound>> held;
  for (int i = 0; i < 150; ++i) {
    // Odd turns take the wav and even ones the ogg, 75 sounds each, all stopped at once. They stay
    // in the pool, for without a limit and below 200 sounds no request looks for them.
    const std::string path = i % 2 ? kTone : "audio_test/clips/tone.ogg";
    held.push_back(pool_->GetSound(path, 0));
    held.back()->stop();
  }
  EXPECT_EQ(pool_->GetScanCount(), 0u);
  // The 75 earlier sounds of this path were requested without a limit, so the count is still 0 of
  // 1 and no scan is needed.
  pool_->GetSound(kTone, 1);
  EXPECT_EQ(pool_->GetScanCount(), 0u);
  pool_->GetSound(kTone, 1);  // at its limit: the stopped sounds are collected
  EXPECT_EQ(pool_->GetScanCount(), 1u);
}

TEST_F(SoundPoolTest, SoundsKeptByCallersOutliveThePool) {
  const std::shared_ptr<Sound> kept = pool_->GetSound(kTone, 0);
  const std::shared_ptr<Sound> empty = pool_->GetSound("audio_test/clips/empty.wav", 0);
  pool_.reset();
  // The caller's pointer keeps the sound alive but not the buffer, which belonged to the pool.
  EXPECT_EQ(kept->getBuffer(), nullptr);  // detached when its buffer went
  kept->play();
  empty->play();
  // Playing without a buffer has to be harmless: the sound stays stopped.
  EXPECT_EQ(kept->getStatus(), sf::SoundSource::Stopped);
}

TEST_F(SoundPoolTest, MaxDistanceReachesTheSource) {
  const std::shared_ptr<Sound> sound = pool_->GetSound(kTone, 0);
  sound->SetMaxDistance(25.0f);
  EXPECT_FLOAT_EQ(sound->GetMaxDistance(), 25.0f);
}

}  // namespace
}  // namespace veldrin::audio
