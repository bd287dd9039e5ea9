// SFML's error stream ends up in the log on "audio", a line per message.
#include <gtest/gtest.h>
#include <SFML/System/Err.hpp>

#include "audio/sound_pool.h"
#include "audio/tests/audio_fixture.h"

namespace veldrin::audio {
namespace {

class SfmlErrorsTest : public testing::AudioTest {};

TEST_F(SfmlErrorsTest, EachLineBecomesOneLogMessage) {
  sf::err() << "first line\nsecond" << ' ' << "half" << std::endl;
  EXPECT_EQ(CountExactly("first line"), 1u);
  EXPECT_EQ(CountExactly("second half"), 1u);
}

TEST_F(SfmlErrorsTest, SfmlsOwnComplaintsAreLogged) {
  SoundPool pool;
  pool.GetSound("audio_test/clips/garbage.flac", 0);
  EXPECT_EQ(CountMessages("Failed to open sound file from stream"), 1u);
}

}  // namespace
}  // namespace veldrin::audio
