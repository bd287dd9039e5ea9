/*
 * Builds the same set of good and broken clips as a folder mod and as a zip mod, then loads the
 * configuration over them. Audio messages go to a log file of the test, and the counting methods
 * read them back through Messages, so counts cover everything since SetUp. The clock is a static
 * value that moves only when a test sets or advances it.
 */
#include "audio/tests/audio_fixture.h"

#include "audio/sfml_errors.h"
#include "audio/tests/clips.h"
#include "core/log.h"
#include "resources/resource_manager.h"
#include "resources/tests/test_files.h"

namespace veldrin::audio::testing {
namespace {

constexpr const char* kManifest = "{\"info\": {\"version\": 3}}";

res::test::ZipEntries Clips() {
  const std::string wav = EncodeTone(".wav", 500, 1);
  const std::string ogg = EncodeTone(".ogg", 500, 1);
  // The truncated files are cut from valid ones: 30 bytes end inside a WAV header, which takes at
  // least 44.
  return {
      {"manifest.json", kManifest},
      {"clips/tone.wav", wav},
      {"clips/tone.ogg", ogg},
      {"clips/tone.flac", EncodeTone(".flac", 500, 1)},
      {"clips/stereo.wav", EncodeTone(".wav", 500, 1, 0.5, 2)},
      {"clips/high.ogg", EncodeTone(".ogg", 1000, 2)},
      {"clips/long.ogg", EncodeTone(".ogg", 500, 10)},
      {"clips/empty.wav", ""},
      {"clips/truncated.wav", wav.substr(0, 30)},
      {"clips/truncated.ogg", ogg.substr(0, 200)},
      {"clips/garbage.flac", "this is no sound at all, only text"},
  };
}

}  // namespace

void AudioTest::SetUp() {
  ConfigFixture::SetUp();
  RouteSfmlErrorsToLog();
  log_ = std::make_unique<veldrin::testing::LogFile>();
  level_ = std::make_unique<veldrin::testing::ScopedCategoryLevel>(log::categories.audio, 9);
  // Encoded once per process; later tests only write the bytes again.
  static const res::test::ZipEntries clips = Clips();
  for (const auto& [name, bytes] : clips)
    res::test::WriteFile(root_ / "mods/audio_test" / name, bytes);
  res::test::ZipEntries zipped;
  for (const auto& [name, bytes] : clips) zipped.emplace_back("audio_zip/" + name, bytes);
  res::test::WriteZip(root_ / "mods/audio_zip.smod", zipped);
  // Static, so the time the previous test left would otherwise carry over.
  now_ = 1000;
  Reload({});
}

void AudioTest::TearDown() {
  // Undone in the reverse order of SetUp, before the base fixture goes.
  level_.reset();
  log_.reset();
  ConfigFixture::TearDown();
}

void AudioTest::Reload(std::vector<std::string> settings) {
  Load(core::Config::GetInstance(), std::move(settings));
  res::ResourceManager::GetInstance().Reset();
}

void AudioTest::WriteClip(const std::string& path, const std::string& bytes) {
  res::test::WriteFile(root_ / "mods/audio_test" / path, bytes);
}

std::vector<std::string> AudioTest::Messages() const {
  std::vector<std::string> texts;
  for (const std::string& message : log_->Messages()) {
    // " | thread | level | category | text"
    size_t start = 0;
    // Only four separators are skipped, so a " | " inside the text stays. A message with fewer is
    // left out.
    for (int field = 0; field < 4 && start != std::string::npos; ++field) {
      start = message.find(" | ", start);
      if (start != std::string::npos) start += 3;
    }
    if (start != std::string::npos && message.find(" audio | ") != std::string::npos)
      texts.push_back(message.substr(start));
  }
  return texts;
}

size_t AudioTest::CountMessages(const std::string& text) const {
  size_t count = 0;
  // Adds one for each matching message, however often the text occurs in it.
  for (const std::string& message : Messages()) count += message.find(text) != std::string::npos;
  return count;
}

size_t AudioTest::CountExactly(const std::string& text) const {
  size_t count = 0;
  for (const std::string& message : Messages()) count += message == text;
  return count;
}

uint32_t AudioTest::Now() { return now_; }

}  // namespace veldrin::audio::testing
