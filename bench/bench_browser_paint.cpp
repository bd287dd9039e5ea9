// The browser's paint path for a busy 1920 x 1080 frame: decoding the
// screencast's PNG beside stb_image on the same bytes, and the row diff
// with its copy beside a plain copy of the frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "chromium/browser/png_frame.h"
#include "chromium/browser/row_diff.h"
#include "support/run_benchmarks.h"

namespace {

namespace chromium = veldrin::chromium;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A busy interface: panels with gradients, a noisy text-like area and
// transparent gaps, premultiplied BGRA.
std::vector<uint32_t> BusyFrame(uint32_t seed) {
  std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
  uint32_t noise = seed;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      noise = noise * 1664525u + 1013904223u;
      uint32_t& p = pixels[size_t(y) * kWidth + x];
      const bool panel = (x / 240 + y / 180) % 3 != 0;
      if (!panel) {
        p = 0;
      } else if ((y / 12) % 4 == 1 && (noise >> 28) < 6) {
        p = 0xFF000000 | (noise & 0x00FFFFFF);  // glyphs
      } else {
        const uint32_t a = 160 + (x * 95) / kWidth;
        const uint32_t c = (y * a) / kHeight;
        p = a << 24 | c << 16 | (c / 2) << 8 | (a - c / 3);
      }
    }
  }
  return pixels;
}

std::string EncodePng(const std::vector<uint32_t>& bgra) {
  std::vector<uint8_t> rgba;
  rgba.reserve(bgra.size() * 4);
  for (uint32_t p : bgra) {
    rgba.push_back(uint8_t(p >> 16));
    rgba.push_back(uint8_t(p >> 8));
    rgba.push_back(uint8_t(p));
    rgba.push_back(uint8_t(p >> 24));
  }
  std::string png;
  stbi_write_png_compression_level = 6;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
      },
      &png, kWidth, kHeight, 4, rgba.data(), kWidth * 4);
  return png;
}

const std::string& BusyPng() {
  static const std::string png = EncodePng(BusyFrame(1));
  return png;
}

void BM_DecodePngFrame(benchmark::State& state) {
  const std::string& png = BusyPng();
  chromium::Frame frame;
  for (auto _ : state) {
    if (!chromium::DecodePngFrame(png, chromium::Alpha::Premultiplied, {kWidth, kHeight}, frame))
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(frame.pixels.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(png.size()));
}
BENCHMARK(BM_DecodePngFrame)->Unit(benchmark::kMillisecond);

// Baseline: stb_image's decoder on the same bytes, to 4 channels.
void BM_BaselineStbiLoad(benchmark::State& state) {
  const std::string& png = BusyPng();
  for (auto _ : state) {
    int width = 0, height = 0, channels = 0;
    unsigned char* pixels =
        stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()), int(png.size()),
                              &width, &height, &channels, 4);
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(png.size()));
}
BENCHMARK(BM_BaselineStbiLoad)->Unit(benchmark::kMillisecond);

// The next frame changes a third of the rows: every fourth panel row band.
std::vector<uint32_t> NextFrame(const std::vector<uint32_t>& current) {
  std::vector<uint32_t> next = current;
  for (int y = 0; y < kHeight; y += 3)
    for (int x = 100 + y % 700; x < 400 + y % 700; ++x) next[size_t(y) * kWidth + x] ^= 0x00010101;
  return next;
}

void BM_RowDiffAndCopy(benchmark::State& state) {
  const std::vector<uint32_t> current = BusyFrame(1);
  const std::vector<uint32_t> next = NextFrame(current);
  std::vector<uint32_t> fb = current;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(fb.data(), current.data(), fb.size() * sizeof(uint32_t));
    state.ResumeTiming();
    const std::vector<chromium::PaintRect> rects =
        chromium::DiffRows(fb.data(), next.data(), kWidth, kHeight);
    chromium::CopyRects(fb.data(), next.data(), kWidth, rects);
    benchmark::DoNotOptimize(fb.data());
  }
}
BENCHMARK(BM_RowDiffAndCopy)->Unit(benchmark::kMillisecond);

// Baseline: the whole frame copied as one block.
void BM_BaselinePlainCopy(benchmark::State& state) {
  const std::vector<uint32_t> next = NextFrame(BusyFrame(1));
  std::vector<uint32_t> fb(next.size());
  for (auto _ : state) {
    std::memcpy(fb.data(), next.data(), fb.size() * sizeof(uint32_t));
    benchmark::DoNotOptimize(fb.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BaselinePlainCopy)->Unit(benchmark::kMillisecond);

}  // namespace

// bench_browser's main lives beside the input rows; these join its pairings.
std::vector<veldrin::bench::Pairing> BrowserPaintPairings() {
  return {
      {"BM_DecodePngFrame", "BM_BaselineStbiLoad", 1.5},
      {"BM_RowDiffAndCopy", "BM_BaselinePlainCopy", 4.0},
  };
}
