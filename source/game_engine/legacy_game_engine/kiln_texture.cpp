/*
 * Creates an engine texture from the facade's format and flags, lends its pixels to a callback,
 * and removes it on destruction.
 */
#include "game_engine/legacy_game_engine/kiln_texture.h"

#include "core/log.h"
#include "kiln3d/k3d_api.h"

namespace veldrin::game_engine {
namespace {

constexpr int kImageElement = 701;
constexpr int kPixelStream = 706;

}  // namespace

int KilnTexture::EngineFormat(int format) {
  constexpr int kFormats[] = {6, 10, 11};
  // Only three formats exist; anything else is no format the engine knows.
  if (format < 0 || format > 2) return 0;
  return kFormats[format];
}

// Maps bit by bit, 1 to 1, 2 to 4 and 4 to 128, so 7 becomes 133; other bits are dropped.
int KilnTexture::EngineFlags(int flags) {
  return (flags & 1 ? 1 : 0) | (flags & 2 ? 4 : 0) | (flags & 4 ? 128 : 0);
}

KilnTexture::KilnTexture(const char* name, int width, int height, int format, int flags)
    : _texture(k3dCreateTexture(name, width, height, EngineFormat(format), EngineFlags(flags))) {}

KilnTexture::~KilnTexture() {
  if (_texture == 0) return;
  LOG(game_engine, 5) << "destroying texture " << _texture;
  k3dRemoveResource(_texture);
  _texture = 0;
}

void KilnTexture::AccessPixels(int mode, std::function<void(void*)> callback) {
  void* pixels = k3dMapResStream(_texture, kImageElement, 0, kPixelStream, (mode & READ) != 0,
                                 (mode & WRITE) != 0);
  // The pointer holds only during the callback, as the stream is unmapped right after. If mapping
  // fails, the callback is not run.
  if (pixels) {
    callback(pixels);
    k3dUnmapResStream(_texture, 0);
  }
  callback = nullptr;
}

}  // namespace veldrin::game_engine
