#pragma once

#include "game_engine/render_node.h"
#include "game_engine/texture.h"

namespace veldrin::game_engine {

// An engine texture created empty; released with the object.
class KilnTexture : public Texture {
 public:
  // format 0, 1 or 2 (four float channels, two byte channels, one byte
  // channel); flag bits 1, 2 (no mipmaps) and 4; the name must be unused.
  KilnTexture(const char* name, int width, int height, int format, int flags);
  ~KilnTexture();
  KilnTexture(const KilnTexture&) = delete;
  KilnTexture& operator=(const KilnTexture&) = delete;

  void AccessPixels(int mode, std::function<void(void*)> callback) override;

  K3DRes GetResource() const { return _texture; }

  // The engine's format and flags for the facade's.
  static int EngineFormat(int format);
  static int EngineFlags(int flags);

 private:
  K3DRes _texture = 0;
};

}  // namespace veldrin::game_engine
