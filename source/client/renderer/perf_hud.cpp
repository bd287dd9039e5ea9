/*
 * Draws a graph of recent frame times, one stacked column per frame, with a colour legend beside
 * it. The frame-end hook adds each frame to the history, the render-frame hook draws from it, and
 * the resize hook recomputes the pixel size and the panel rectangle that drawing depends on.
 * PerfOverlay shares the painter and the layout but draws no graph.
 */
#include "client/renderer/perf_hud.h"

#include <algorithm>
#include <vector>

#include "core/clock.h"
#include "core/frame.h"
#include "core/timeline_counter_guard.h"
#include "game_engine/font.h"
#include "game_engine/game_engine.h"
#include "game_engine/material.h"
#include "game_engine/renderer.h"

namespace veldrin::client {

namespace {

const csg::Color3 kWhite(255, 255, 255);
const csg::Color3 kBlack(0, 0, 0);

}  // namespace

// 100 ms of counter time stands for the full height of the graph.
PerfHudPainter::PerfHudPainter(game_engine::GameEngine& engine)
    : pixelSize_(0, 0), fullScale_(uint64_t(perfmon::MillisecondsToCounter(100))) {
  panel_ = engine.CreateMaterial("overlays/panel.material.json");
  font_ = engine.CreateFont("overlays/font.material.json");
}

// A size that is not positive, which would divide by zero or turn the scale negative, is refused
// and the previous values stay. The text is 20 pixels high at any resolution.
bool PerfHudPainter::SetScreenSize(int width, int height) {
  if (width <= 0 || height <= 0) return false;
  pixelSize_ = csg::Point2(1.0 / width, 1.0 / height);
  textSize_ = 20.0f / float(height);
  return true;
}

void PerfHudPainter::DrawRect(const csg::Rect2& rect, const csg::Color3& colour) {
  if (panel_) panel_->DrawOverlay(rect, colour);
}

void PerfHudPainter::DrawLabel(const std::string& text, const csg::Point2& position,
                               const csg::Color3& textColour, const csg::Color3& shadowColour) {
  if (!font_) return;
  font_->DrawText(position, shadowColour, textSize_, text.c_str());
  font_->DrawText(position + pixelSize_, shadowColour, textSize_, text.c_str());
  // Drawn last so that the coloured text lies over both shadow passes.
  font_->DrawText(position, textColour, textSize_, text.c_str());
}

// Lengths are in units of the screen height, so y runs from 0 to 1 and x from 0 to the aspect
// ratio. At 1920 by 1080, c is about 0.0093 and a about 1.778, giving x from 0.0165 to 1.761 and y
// from 0.0093 to 0.9907. The height must not be 0; Layout calls this only once SetScreenSize has
// accepted the size.
csg::Rect2 LayoutPerfHud(int width, int height) {
  const double c = 10.0 / height;
  const double a = double(width) / height;
  return csg::Rect2(csg::Point2(c * a, c), csg::Point2(a - c * a, 1 - c), 0);
}

PerfHud::PerfHud(const RendererServices& services, game_engine::GameEngine& engine)
    : painter_(engine) {
  // The hooks capture this, so they must not outlast the object; guard_ holds all three.
  guard_ = perfmon::OnFrameEnd([this](perfmon::Frame* frame) {
    perfmon::TimelineCounterGuard counter("perhud add frame");
    history_.AddFrame(*frame);
  });
  guard_ += services.onRenderFrameStart([this] {
    perfmon::TimelineCounterGuard counter("update perfhud");
    Draw();
  });
  guard_ += services.onScreenResize([this](int width, int height) { Layout(width, height); });
  const csg::Point<int, 2> size = engine.GetRenderer()->GetScreenSize();
  // The resize hook reports later changes only, so the current size is laid out here.
  Layout(size.x, size.y);
}

PerfHud::~PerfHud() = default;

void PerfHud::Layout(int width, int height) {
  if (painter_.SetScreenSize(width, height)) rect_ = LayoutPerfHud(width, height);
}

void PerfHud::Draw() {
  if (!painter_.HasScreenSize()) return;
  const std::vector<PerfNameRecord*>& names = history_.RankNames();
  // The graph takes the left three quarters of the panel and the legend starts at xSplit.
  const double xSplit = rect_.min.x + 0.75 * (rect_.max.x - rect_.min.x);
  const double height = rect_.max.y - rect_.min.y;
  // The width is that of a full history, so a shorter one fills columns from the left and leaves
  // the rest empty.
  const double column = (xSplit - rect_.min.x) / PerfTimelineHistory::kMaxFrames;
  // Turns counter time into height: an entry of 25 ms covers a quarter of the panel.
  const double scale = height / double(painter_.GetFullScale());

  // Stacked from the bottom, last entry first. Drawn one stack level at a
  // time across all frames: the quads do not overlap, and runs of one
  // colour reach the engine as one batch.
  const auto& frames = history_.GetFrames();
  // The lower edge of the next quad in each column. y grows downwards, so it starts at max.y and
  // shrinks as entries are stacked.
  std::vector<double> bottoms(frames.size(), rect_.max.y);
  size_t levels = 0;
  for (const PerfFrameRecord& frame : frames) levels = std::max(levels, frame.size());
  for (size_t level = 0; level < levels; ++level) {
    size_t d = 0;
    for (const PerfFrameRecord& frame : frames) {
      if (level < frame.size()) {
        // A frame of three entries gives indices 2, 1 and 0 for levels 0, 1 and 2; the size check
        // above keeps the unsigned subtraction from wrapping.
        const PerfFrameEntry& entry = frame[frame.size() - 1 - level];
        const double x0 = rect_.min.x + double(d) * column;
        const double top = bottoms[d] - double(entry.time) * scale;
        painter_.DrawRect(csg::Rect2(csg::Point2(x0, top), csg::Point2(x0 + column, bottoms[d]), 0),
                          entry.name->color);
        bottoms[d] = top;
      }
      // Advances for frames with no entry at this level too, or later frames would land in the
      // wrong column.
      ++d;
    }
  }

  const csg::Point2& pixel = painter_.GetPixelSize();
  csg::Rect2 swatch(csg::Point2(xSplit, rect_.min.y),
                    csg::Point2(xSplit + 16 * pixel.x, rect_.min.y + 16 * pixel.y), 0);
  // Each call draws at the swatch and then moves it down 20 pixels, 16 for the square and 4 for
  // the gap, so the order of calls is the order of the rows.
  auto row = [&](const std::string& name, const csg::Color3& colour) {
    painter_.DrawRect(swatch, colour);
    painter_.DrawLabel(name, csg::Point2(swatch.min.x + 21 * pixel.x, swatch.min.y), kWhite,
                       kBlack);
    swatch.min.y += 20 * pixel.y;
    swatch.max.y += 20 * pixel.y;
  };
  const size_t rows = std::min<size_t>(PerfTimelineHistory::kMaxRows, names.size());
  for (size_t i = 0; i < rows; ++i) row(names[i]->name, names[i]->color);
  // The remaining record gets its row even when there are no names, so the legend has at most
  // kMaxRows + 1 rows.
  row(history_.GetRemainingRecord().name, history_.GetRemainingRecord().color);
}

// Keeps the painter's size and the panel rectangle current on each resize; the render-frame hook
// only opens its timeline counter.
PerfOverlay::PerfOverlay(const RendererServices& services, game_engine::GameEngine& engine)
    : painter_(engine) {
  guard_ =
      services.onRenderFrameStart([] { perfmon::TimelineCounterGuard counter("update perfhud"); });
  guard_ += services.onScreenResize([this](int width, int height) {
    if (painter_.SetScreenSize(width, height)) rect_ = LayoutPerfHud(width, height);
  });
}

}  // namespace veldrin::client
