#pragma once

#include <memory>
#include <string>

#include "client/renderer/perf_timeline_history.h"
#include "client/renderer/renderer_services.h"
#include "core/guard.h"
#include "csg/color.h"
#include "csg/cube.h"
#include "csg/point.h"

namespace veldrin::game_engine {
class Font;
class GameEngine;
class Material;
}  // namespace veldrin::game_engine

namespace veldrin::client {

// The drawing tools of the performance display, in overlay units (y from 0
// at the top to 1, x from 0 to width / height).
class PerfHudPainter {
 public:
  // Its panel and font are materials of `engine`.
  explicit PerfHudPainter(game_engine::GameEngine& engine);

  // False, and nothing changes, for a size without pixels.
  bool SetScreenSize(int width, int height);
  bool HasScreenSize() const { return pixelSize_.x > 0; }
  void DrawRect(const csg::Rect2& rect, const csg::Color3& colour);
  // Shadow, shadow one pixel right and down, then the text.
  void DrawLabel(const std::string& text, const csg::Point2& position,
                 const csg::Color3& textColour, const csg::Color3& shadowColour);

  const csg::Point2& GetPixelSize() const { return pixelSize_; }
  // Timer counts of 100 ms: a full column.
  uint64_t GetFullScale() const { return fullScale_; }

 private:
  std::shared_ptr<game_engine::Material> panel_;
  std::shared_ptr<game_engine::Font> font_;
  float textSize_ = 0;
  csg::Point2 pixelSize_;
  uint64_t fullScale_;
};

// The rectangle both variants lay out: 10 pixels in from each edge.
csg::Rect2 LayoutPerfHud(int width, int height);

// A scrolling bar graph of the client thread's recent frames by counter,
// with a legend of the costliest counters.
class PerfHud {
 public:
  PerfHud(const RendererServices& services, game_engine::GameEngine& engine);
  ~PerfHud();
  PerfHud(const PerfHud&) = delete;
  PerfHud& operator=(const PerfHud&) = delete;

  std::string GetReport() const { return history_.GetReport(); }
  PerfTimelineHistory& GetHistory() { return history_; }
  const csg::Rect2& GetRect() const { return rect_; }

  // One frame's drawing; the frame-start subscription calls it.
  void Draw();

 private:
  void Layout(int width, int height);

  PerfTimelineHistory history_;
  csg::Rect2 rect_;
  core::Guard guard_;
  PerfHudPainter painter_;
};

// The display's layout without its history; draws nothing.
class PerfOverlay {
 public:
  PerfOverlay(const RendererServices& services, game_engine::GameEngine& engine);
  const csg::Rect2& GetRect() const { return rect_; }

 private:
  csg::Rect2 rect_;
  core::Guard guard_;
  PerfHudPainter painter_;
};

}  // namespace veldrin::client
