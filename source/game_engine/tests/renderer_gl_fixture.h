#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/tests/category_level.h"
#include "core/tests/config_fixture.h"
#include "core/tests/log_file.h"
#include "game_engine/legacy_game_engine/kiln_renderer.h"
#include "game_engine/legacy_game_engine/legacy_game_engine.h"
#include "kiln3d/k3d_api.h"

namespace veldrin::game_engine {

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // rows top first
  const uint8_t* At(int x, int y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

// Empty when the file cannot be read.
Image ReadPng(const std::filesystem::path& path);
// A file under test-output, its folder made.
std::filesystem::path OutputFile(const std::string& name);

// The game's engine with its renderer started on the test's display, over
// the game's own mods and the settings the test writes.
class RendererGlTest : public testing::ConfigFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  void Start(const std::string& settings = "{}");
  void Stop();
  void Frame(int offscreen = 0);
  // The screenshot texture, saved under test-output and read back.
  Image Screenshot(const std::string& name);
  bool Logged(const std::string& text) const;
  bool StageOn(K3DRes pipeline, const char* stage);

  std::unique_ptr<testing::LogFile> log_;
  testing::ScopedCategoryLevel level_{log::categories.game_engine, 5};
  std::unique_ptr<LegacyGameEngine> engine_;
  std::shared_ptr<KilnRenderer> renderer_;
  int now_ = 0;
};

}  // namespace veldrin::game_engine
