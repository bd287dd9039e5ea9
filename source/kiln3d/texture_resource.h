#pragma once

#include <cstdint>
#include <string>

#include <GL/gl.h>

#include "kiln3d/resource.h"

namespace Kiln3D {

// Resource flags a texture reads.
namespace TextureResFlags {
constexpr int32_t NoTexCompression = 2;
constexpr int32_t NoTexMipmaps = 4;
constexpr int32_t TexCubemap = 8;
constexpr int32_t TexRenderable = 32;
constexpr int32_t TexSRGB = 64;
}  // namespace TextureResFlags

namespace TextureElems {
constexpr int32_t TextureElem = 700;
constexpr int32_t ImageElem = 701;
constexpr int32_t TexFormatI = 702;
constexpr int32_t TexSliceCountI = 703;
constexpr int32_t ImgWidthI = 704;
constexpr int32_t ImgHeightI = 705;
constexpr int32_t ImgPixelStream = 706;
}  // namespace TextureElems

// A 2-D, cube or 3-D image on the device, from a DDS file, any image stb
// decodes, code or a pixel buffer. A texture without data of its own
// samples as one of the shared default objects.
class TextureResource : public Resource {
 public:
  static constexpr int32_t kType = 7;

  // Added by name: 2-D, default state, not loaded.
  TextureResource(const std::string& name, int32_t flags);
  // Made in code: loaded at once (default state when the device refuses).
  TextureResource(const std::string& name, int32_t width, int32_t height, int32_t depth,
                  int32_t format, int32_t flags);
  ~TextureResource() override;

  // The type's start and release: the three default objects.
  static void initializationFunc();
  static void releaseFunc();
  static Resource* factoryFunc(const std::string& name, int32_t flags);
  // Made in code and added with a user reference; 0 when the name is empty
  // or taken.
  static uint32_t create(const char* name, int32_t width, int32_t height, int32_t format,
                         int32_t flags);
  // "$Tex2D", "$TexCube" and "$Tex3D", each holding an engine reference.
  static void addDefaultTextures();

  void initDefault() override;
  void release() override;
  bool load(const char* data, int32_t size) override;
  // A rectangle of a pixel buffer that holds the whole texture, row after
  // row, into the same rectangle of level 0.
  bool copyBufferData(Resource* source, int32_t x, int32_t y, int32_t width,
                      int32_t height) override;
  int32_t getElemCount(int32_t elem) override;
  int32_t getElemParamI(int32_t elem, int32_t elemIdx, int32_t param) override;
  void* mapStream(int32_t elem, int32_t elemIdx, int32_t stream, bool read, bool write) override;
  void unmapStream(int32_t count) override;

  // Levels below level 0 (single-precision log rule; 0 without mipmaps).
  int32_t mipLevelCount() const;

  GLenum getTexType() const { return _texType; }
  int32_t getTexFormat() const { return _texFormat; }
  int32_t getWidth() const { return _width; }
  int32_t getHeight() const { return _height; }
  int32_t getDepth() const { return _depth; }
  uint32_t getTexObject() const { return _texObject; }
  uint32_t getRenderTarget() const { return _rbObj; }
  bool isSRGB() const { return _sRGB; }
  bool hasMipMaps() const { return _hasMipMaps; }

  static uint32_t defaultTex2D() { return _defTex2DObject; }
  static uint32_t defaultTexCube() { return _defTexCubeObject; }
  static uint32_t defaultTex3D() { return _defTex3DObject; }

 private:
  bool failLoad(const char* message);
  bool loadDDS(const char* data, int32_t size);
  bool loadSTBI(const char* data, int32_t size);
  int32_t sliceCount() const { return _texType == GL_TEXTURE_CUBE_MAP ? 6 : 1; }
  bool isDefaultObject(uint32_t object) const;

  GLenum _texType = GL_TEXTURE_2D;
  int32_t _texFormat = 0;
  int32_t _width = 0, _height = 0, _depth = 0;
  uint32_t _texObject = 0;
  uint32_t _rbObj = 0;
  bool _sRGB = false;
  bool _hasMipMaps = true;

  static uint32_t _defTex2DObject;
  static uint32_t _defTexCubeObject;
  static uint32_t _defTex3DObject;
  // One image mapped in the whole engine at a time.
  static TextureResource* _mappedTexture;
  static uint8_t* _mappedData;
  static int32_t _mappedWriteImage;
};

// Bytes of one texel-array of the format as the device reads and writes it
// from memory: float formats travel as 32-bit floats, depth as 4 bytes.
uint64_t hostTextureSize(int32_t format, int32_t width, int32_t height, int32_t depth);

}  // namespace Kiln3D
