#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/tests/category_level.h"
#include "core/tests/config_fixture.h"
#include "core/tests/log_file.h"

namespace veldrin::audio::testing {

// A configuration over a root of the test's own with two mods, both with
// the same clips: the folder mod "audio_test" and the zip "audio_zip.smod".
// Each has, under "clips/": tone.wav, tone.ogg, tone.flac (500 Hz, 1 s,
// mono), stereo.wav, high.ogg (1000 Hz, 2 s), long.ogg (500 Hz, 10 s) and
// the bad files empty.wav (no bytes), truncated.wav, truncated.ogg and
// garbage.flac. The "audio" log is at level 9 into a file of the test's
// own; the clock is the test's.
class AudioTest : public veldrin::testing::ConfigFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Loads the configuration again with these name=value settings.
  void Reload(std::vector<std::string> settings);
  // A file of the folder mod, written now; the resource manager reads it at
  // the next open.
  void WriteClip(const std::string& path, const std::string& bytes);

  // The messages on "audio", without the line's columns.
  std::vector<std::string> Messages() const;
  // How many messages contain `text`.
  size_t CountMessages(const std::string& text) const;
  // How many messages are exactly `text`.
  size_t CountExactly(const std::string& text) const;

  static uint32_t Now();
  static void SetNow(uint32_t ms) { now_ = ms; }
  static void Advance(uint32_t ms) { now_ += ms; }

 private:
  static inline uint32_t now_ = 0;
  std::unique_ptr<veldrin::testing::LogFile> log_;
  std::unique_ptr<veldrin::testing::ScopedCategoryLevel> level_;
};

}  // namespace veldrin::audio::testing
