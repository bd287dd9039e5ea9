// The real browser's page over the world on the game's renderer and
// window, as the screenshot key takes it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "chromium/browser/create_browser.h"
#include "client/renderer/image_files.h"
#include "client/renderer/render_terrain.h"
#include "client/renderer/tests/render_gl_fixtures.h"
#include "client/ui/browser_window.h"
#include "csg/color.h"
#include "csg/region.h"
#include "game_engine/camera.h"
#include "om/components/terrain.h"

namespace veldrin::client {
namespace {

namespace fs = std::filesystem;
using csg::Point3;
using testing::Box;
using testing::Image;
using testing::OutputFile;
using testing::ReadPng;
using testing::TerrainGlTest;

// The real browser's page, a blue quarter and transparent elsewhere.
const char kQuarterPage[] = R"(<!doctype html><html><head><style>
html, body { margin: 0; background: transparent; overflow: hidden; }
#quarter { position: absolute; left: 0; top: 0; width: 25%; height: 25%; background: #00f; }
</style></head><body><div id="quarter"></div></body></html>)";

TEST_F(TerrainGlTest, TheScreenshotShowsTheRealBrowsersPageOverTheWorld) {
  if (chromium::FindBrowserProgram("").empty()) GTEST_SKIP() << "no browser program";
  const int kGreen = int(csg::Color4(0, 255, 0, 255).ToInteger());
  auto terrain = entity_->AddComponent<om::Terrain>();
  terrain->AddTile(csg::Region3(Box(-32, 0, -32, 32, 4, 32, kGreen)));
  RenderTerrain render(Root(), entity_, terrain, Services());
  const auto camera = renderer_->GetCamera();
  ASSERT_TRUE(camera);
  camera->SetPosition(Point3(0, 30, 40));
  camera->LookAt(Point3(0, 0, 0));

  const csg::Point2i size = renderer_->GetScreenSize();
  ASSERT_GT(size.x, 0);
  // Tests before may have left a page in the renderer's buffer, and the
  // browser only sends what changes of its own frames: start from a clear one.
  const std::vector<uint32_t> clear(size_t(size.x) * size.y, 0);
  renderer_->UpdateUiBuffer(size, csg::Region2i(csg::Cube2i(csg::Point2i(0, 0), size)),
                            clear.data());
  // The world alone first: where the page is transparent it must stay so,
  // whatever sky the tests before left set.
  ImageFiles images(OutputFile("page_over_world"), [this](const fs::path& file, int) {
    if (!renderer_->SaveScreenshot(file.string())) throw std::runtime_error("no screenshot");
  });
  Frame();
  Frame();
  const std::string worldShot = images.TakeScreenshot("world");
  ASSERT_FALSE(worldShot.empty());
  const Image world = ReadPng(worldShot);
  fs::remove(worldShot);
  ASSERT_EQ(world.width, size.x);
  const csg::Point2i skyPoint(size.x * 7 / 8, 2);
  const std::vector<uint8_t> skyBefore(world.At(skyPoint.x, skyPoint.y),
                                       world.At(skyPoint.x, skyPoint.y) + 3);

  std::unique_ptr<chromium::IBrowser> browser =
      chromium::CreateBrowser(MakeBrowserWindow(renderer_->GetWindowHandle(), {}), size, 0);
  browser->SetRequestHandler([](const chromium::IBrowser::Request&, auto deferred) {
    deferred->ResolveWithContent(kQuarterPage, "text/html");
  });
  browser->Navigate("http://veldrin/ui/quarter.html");
  const csg::Point2i inside(size.x / 8, size.y / 8);
  const csg::Point2i outside(size.x / 2, size.y * 3 / 4);
  // Until a hand-over to the renderer carried the page: the browser may
  // first paint a frame of its own, opaque all over.
  const auto isPage = [&](const uint32_t* pixels) {
    const uint32_t quarter = pixels[size_t(inside.y) * size.x + inside.x];
    const bool blue = quarter >> 24 == 0xFF && (quarter & 0xFF) > 200 &&
                      (quarter >> 8 & 0xFF) < 40 && (quarter >> 16 & 0xFF) < 40;
    return blue && pixels[size_t(outside.y) * size.x + outside.x] >> 24 == 0;
  };
  bool handedOver = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!handedOver && std::chrono::steady_clock::now() < deadline) {
    browser->Work();
    browser->UpdateDisplay(
        [&](const csg::Point2i& view, const csg::Region2i& dirty, const uint32_t* pixels) {
          renderer_->UpdateUiBuffer(view, dirty, pixels);
          handedOver = view == size && isPage(pixels);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(handedOver);
  EXPECT_TRUE(browser->HasMouseFocus(inside.x, inside.y));
  EXPECT_FALSE(browser->HasMouseFocus(outside.x, outside.y));
  Frame();
  Frame();

  // As the screenshot key takes it.
  const std::string shot = images.TakeScreenshot("screenshot");
  ASSERT_FALSE(shot.empty());
  fs::copy_file(shot, OutputFile("client_page_over_world.png"),
                fs::copy_options::overwrite_existing);
  const Image image = ReadPng(shot);
  fs::remove(shot);  // kept once, under its fixed name
  ASSERT_EQ(image.width, size.x);
  const uint8_t* page = image.At(inside.x, inside.y);
  EXPECT_GT(page[2], 200);
  EXPECT_LT(page[0], 40);
  EXPECT_LT(page[1], 40);
  const uint8_t* ground = image.At(outside.x, outside.y);
  EXPECT_GT(ground[1], ground[0]) << int(ground[0]) << " " << int(ground[1]);
  const uint8_t* sky = image.At(skyPoint.x, skyPoint.y);
  for (int channel = 0; channel < 3; ++channel) {
    EXPECT_NEAR(sky[channel], skyBefore[channel], 8) << "channel " << channel;
  }
}

}  // namespace
}  // namespace veldrin::client
