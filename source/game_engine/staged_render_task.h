#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "csg/point.h"

namespace veldrin::game_engine {

class Camera;
class RenderNode;

// An off-screen render the renderer serves over two frames: built and
// rendered on the first, read back on the second.
class StagedRenderTask {
 public:
  enum Format : uint8_t { PNG = 0, RAW_PIXELS = 1 };

  virtual ~StagedRenderTask() = default;
  virtual csg::Point<int, 2> GetSize() const = 0;
  // Raw pixels are blue, green, red, alpha, the bottom row first.
  virtual uint8_t GetFormat() const { return PNG; }
  virtual void PreRender(std::shared_ptr<RenderNode> root, std::shared_ptr<Camera> camera) = 0;
  // Right after the render: releases what PreRender built.
  virtual void PostRender(std::shared_ptr<RenderNode> root, std::shared_ptr<Camera> camera) = 0;
  // Empty when nothing could be read back.
  virtual void OnImage(const std::string& image) = 0;
};

}  // namespace veldrin::game_engine
