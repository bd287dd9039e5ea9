/*
 * Runs a real engine and renderer around a test, steps it frame by frame and reads its pictures
 * back for comparison. Start writes the settings and loads them before it builds the engine, and
 * Frame, Screenshot and Logged rely on the objects it leaves in the fixture. Stop takes them down
 * again and also runs from TearDown, so a test may stop early and start anew.
 */
#include "game_engine/tests/renderer_gl_fixture.h"

#include <gtest/gtest.h>
#include <png.h>

#include "core/config.h"
#include "kiln3d/tests/headless_gl.h"
#include "resources/resource_manager.h"

namespace veldrin::game_engine {

namespace fs = std::filesystem;

Image ReadPng(const fs::path& path) {
  Image image;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return image;
  png.format = PNG_FORMAT_RGBA;
  image.rgba.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
    // The size is filled in last, so a failed decode leaves width and height at 0 as well as no
    // pixels.
    image.rgba.clear();
    return image;
  }
  image.width = int(png.width);
  image.height = int(png.height);
  return image;
}

fs::path OutputFile(const std::string& name) {
  const fs::path folder = GAME_ENGINE_TEST_OUTPUT;
  fs::create_directories(folder);
  return folder / name;
}

void RendererGlTest::SetUp() {
  ConfigFixture::SetUp();
  fs::create_directory_symlink(VELDRIN_GAME_MODS, root_ / "mods");
}

void RendererGlTest::TearDown() {
  Stop();
  ConfigFixture::TearDown();
}

void RendererGlTest::Start(const std::string& settings) {
  WriteFile(RootFile(), settings);
  Load(core::Config::GetInstance());
  log_ = std::make_unique<testing::LogFile>();
  res::ResourceManager::GetInstance().Reset();
  engine_ = std::make_unique<LegacyGameEngine>();
  GameEngine::SetInstance(engine_.get());
  renderer_ = std::dynamic_pointer_cast<KilnRenderer>(engine_->GetRenderer());
  ASSERT_TRUE(renderer_);
  Kiln3D::testing::HeadlessGl::keepDriverLoaded();
  engine_->Initialize();
}

void RendererGlTest::Stop() {
  // Does nothing without an engine, so a test that stopped by itself, or never started one, can
  // still go through TearDown.
  if (!engine_) return;
  engine_->Shutdown();
  renderer_.reset();
  engine_.reset();
  GameEngine::SetInstance(nullptr);
}

void RendererGlTest::Frame(int offscreen) {
  // The clock moves on 16 a frame and keeps running over a restart; three frames reach 48.
  now_ += 16;
  renderer_->RenderOneFrame(now_, now_, 16, 0.0f, offscreen);
}

Image RendererGlTest::Screenshot(const std::string& name) {
  EXPECT_TRUE(renderer_->SaveScreenshot(OutputFile(name).string())) << name;
  return ReadPng(OutputFile(name));
}

bool RendererGlTest::Logged(const std::string& text) const {
  for (const std::string& line : log_->Messages())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

bool RendererGlTest::StageOn(K3DRes pipeline, const char* stage) {
  for (int i = 0; i < k3dGetResElemCount(pipeline, 900); ++i)
    if (std::string(k3dGetResParamStr(pipeline, 900, i, 901)) == stage)
      return k3dGetResParamI(pipeline, 900, i, 902) != 0;
  ADD_FAILURE() << "no stage " << stage;
  return false;
}

}  // namespace veldrin::game_engine
