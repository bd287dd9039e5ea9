/*
 * Loads the textures of a material's sampler and picks the one to show at a given time. The set
 * methods replace the frame list and the current texture, and setTime then moves the current
 * texture through the frames. An empty frame list marks a still texture, which setTime leaves
 * alone.
 */
#include "kiln3d/material_sampler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kiln3d/modules.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/texture_resource.h"
#include "lib/json/node.h"

namespace Kiln3D {

namespace {

constexpr size_t kMaxNameBytes = 255;

}  // namespace

CountedResourceRef<Resource> MaterialSampler::addTexture(const std::string& name) const {
  // Frame names are built in the engine's 256-byte buffer: longer is refused.
  if (name.size() > kMaxNameBytes) return CountedResourceRef<Resource>();
  ResourceManager& resources = Modules::resMan();
  resources.addResource(TextureResource::kType, name, int32_t(textureFlags), false);
  return CountedResourceRef<Resource>(resources.findResource(TextureResource::kType, name));
}

void MaterialSampler::setTexture(const std::string& mapName) {
  // Uses textureFlags as they stand, so they must be set before this call.
  texture = addTexture(mapName);
  frameRate = 0;
  frames.clear();
}

void MaterialSampler::setAnimation(const std::string& modelName, int32_t frameCount, float rate,
                                   int32_t loops) {
  if (frameCount <= 0) {
    setTexture(modelName);
    return;
  }
  frameRate = rate;
  loopsLeft = loops;
  frames.clear();
  // The extension is the file name's last: a folder or a stem may hold dots
  // of its own ("/my.mod/fx/smoke.anim.png").
  const size_t slash = modelName.find_last_of('/');
  size_t dot = modelName.rfind('.');
  if (dot != std::string::npos && slash != std::string::npos && dot < slash) {
    dot = std::string::npos;
  }
  const std::string base = modelName.substr(0, dot);
  // "fx/smoke.anim.png" splits into "fx/smoke.anim" and "png", and its first frame is
  // "fx/smoke.anim00.png".
  const std::string extension = dot == std::string::npos ? "" : modelName.substr(dot + 1);
  for (int32_t i = 0; i < frameCount; ++i) {
    char number[16];
    // Two digits are a minimum: frame 7 is "07", frame 100 is "100".
    std::snprintf(number, sizeof number, "%02d", i);
    frames.push_back(addTexture(base + number + "." + extension));
  }
  texture = frames.empty() ? CountedResourceRef<Resource>() : frames.front();
}

void MaterialSampler::setAnimationFrames(const veldrin::json::Node& frameList, float rate,
                                         int32_t loops) {
  frameRate = rate;
  loopsLeft = loops;
  frames.clear();
  for (const veldrin::json::Node& frame : frameList)
    frames.push_back(addTexture(frame.As<std::string>()));
  texture = frames.empty() ? CountedResourceRef<Resource>() : frames.front();
}

void MaterialSampler::setTime(float t) {
  if (frames.empty()) return;
  const int32_t count = int32_t(frames.size());
  const int32_t last = count - 1;
  // No loops left: the last frame stays whatever the time.
  if (loopsLeft == 0) {
    texture = frames[size_t(last)];
    return;
  }
  // A rate of 0 or below, or a negative time, shows the first frame; huge
  // values are clamped before they become an index.
  const auto frameOf = [last](float seconds, float rate) {
    const float position = seconds * rate;
    // Written as a negation so that NaN also gives frame 0.
    if (!(position > 0)) return 0;
    return position >= float(last) ? last : int32_t(position);
  };
  if (!(frameRate > 0) || !(t >= 0) || !std::isfinite(t)) {
    time = 0;
    texture = frames.front();
    return;
  }
  // Taken before time is overwritten, to tell entering the last frame from staying on it.
  const int32_t previous = frameOf(time, frameRate);
  const float duration = float(count) * (1.0f / frameRate);
  // 4 frames at 2 per second last 2 seconds, so t = 5 wraps to 1 and shows frame 2.
  time = std::fmod(t, duration);
  const int32_t frame = std::min(last, frameOf(time, frameRate));
  // Counts a loop on arrival at the last frame, not on each call made while it shows. A count of
  // -1 is never lowered and plays forever.
  if (frame == last && loopsLeft > 0 && previous != frame) --loopsLeft;
  texture = frames[size_t(frame)];
}

}  // namespace Kiln3D
