#pragma once

#include <functional>

namespace veldrin::game_engine {

// A texture created empty. No virtual destructor: textures are made and
// owned only as shared pointers of their implementation.
class Texture {
 public:
  enum AccessMode : int { READ = 1, WRITE = 2 };

  // Calls back with the pixels while the texture is mapped; not at all when
  // it cannot be mapped.
  virtual void AccessPixels(int mode, std::function<void(void*)> callback) = 0;

 protected:
  ~Texture() = default;
};

}  // namespace veldrin::game_engine
