// The input half of the browser's road: the UI buffer's upload of many small
// dirty boxes beside one full-screen region, and the Lua capture walk of
// the input dispatch with many captures beside one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "chromium/browser/null_browser.h"
#include "client/ui/input_dispatcher.h"
#include "csg/region.h"
#include "game_engine/input.h"
#include "game_engine/legacy_game_engine/ui_buffer.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/tests/headless_gl.h"
#include "support/run_benchmarks.h"

namespace {

using veldrin::csg::Cube;
using veldrin::csg::Point;
using veldrin::csg::Region;
using veldrin::game_engine::UiBuffer;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kSmallBoxes = 100, kSmallSide = 64;

void UploadFrames(benchmark::State& state, const Region<int, 2>& dirty) {
  const std::vector<uint32_t> pixels(size_t(kWidth) * kHeight, 0x80402010u);
  // One for the program, as the renderer has: its resources' names are fixed.
  static UiBuffer buffer;
  buffer.Update(Point<int, 2>(kWidth, kHeight), dirty, pixels.data());
  for (auto _ : state) buffer.Update(Point<int, 2>(kWidth, kHeight), dirty, pixels.data());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// 100 boxes of 64 x 64 spread over the picture: ten columns, ten rows.
void BM_UiBufferSmallBoxes(benchmark::State& state) {
  Region<int, 2> dirty;
  for (int i = 0; i < kSmallBoxes; ++i) {
    const int x = (i % 10) * 190, y = (i / 10) * 100;
    dirty.AddUnique(
        Cube<int, 2>(Point<int, 2>(x, y), Point<int, 2>(x + kSmallSide, y + kSmallSide)));
  }
  UploadFrames(state, dirty);
}
BENCHMARK(BM_UiBufferSmallBoxes)->Unit(benchmark::kMicrosecond);

void BM_BaselineUiBufferFullScreen(benchmark::State& state) {
  UploadFrames(state,
               Region<int, 2>(Cube<int, 2>(Point<int, 2>(0, 0), Point<int, 2>(kWidth, kHeight))));
}
BENCHMARK(BM_BaselineUiBufferFullScreen)->Unit(benchmark::kMicrosecond);

// Every capture declines, so each event walks the whole copied list.
void DispatchToCaptures(benchmark::State& state, int captures) {
  veldrin::chromium::NullBrowser browser([] {});
  veldrin::client::InputDispatcher dispatcher(browser);
  int calls = 0;
  for (int i = 0; i < captures; ++i)
    dispatcher.AddInputCaptureHandler(dispatcher.NextInputCaptureId(),
                                      [&calls](const veldrin::game_engine::Input&) {
                                        ++calls;
                                        return false;
                                      });
  veldrin::game_engine::Input input;
  input.type = veldrin::game_engine::Input::RAW_INPUT;
  for (auto _ : state) benchmark::DoNotOptimize(dispatcher.DispatchInputToLua(input));
  benchmark::DoNotOptimize(calls);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_DispatchInputToLua20Captures(benchmark::State& state) { DispatchToCaptures(state, 20); }
BENCHMARK(BM_DispatchInputToLua20Captures);

void BM_BaselineDispatchInputToLuaOneCapture(benchmark::State& state) {
  DispatchToCaptures(state, 1);
}
BENCHMARK(BM_BaselineDispatchInputToLuaOneCapture);

const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_UiBufferSmallBoxes", "BM_BaselineUiBufferFullScreen", 0.2},
    {"BM_DispatchInputToLua20Captures", "BM_BaselineDispatchInputToLuaOneCapture", 20.0},
};

}  // namespace

std::vector<veldrin::bench::Pairing> BrowserPaintPairings();

int main(int argc, char** argv) {
  // The library reads its flags first: --help and the listing need no display.
  benchmark::Initialize(&argc, argv);
  const std::string error = Kiln3D::testing::HeadlessGl::start();
  if (!error.empty()) {
    std::fprintf(stderr, "bench_browser: %s\n", error.c_str());
    return 1;
  }
  int status = 1;
  if (k3dInit(2, 0, false, false)) {
    k3dSetResourceLoader([](int32_t) { return true; });
    std::vector<veldrin::bench::Pairing> pairings = kPairings;
    for (const veldrin::bench::Pairing& pairing : BrowserPaintPairings())
      pairings.push_back(pairing);
    status = veldrin::bench::RunBenchmarks(argc, argv, pairings);
    k3dRelease();
  } else {
    std::fprintf(stderr, "bench_browser: the 3-D engine did not start\n");
  }
  Kiln3D::testing::HeadlessGl::stop();
  return status;
}
