/*
 * Builds GL textures from DDS files, from other images through stb_image, or from given
 * dimensions, and lets callers map single images into host memory. A resource without a texture of
 * its own borrows one of three shared default objects, so initializationFunc has to run before
 * resources are made. Load errors go through failLoad, which frees what was held and goes back to
 * a default. Mapping state is static: one image of one texture can be mapped at a time, and
 * unmapStream writes it back.
 */
#include "kiln3d/texture_resource.h"

#include <GL/glext.h>
#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "kiln3d/assert_files.h"
#include "kiln3d/dds_file.h"
#include "kiln3d/engine_log.h"
#include "kiln3d/modules.h"
#include "kiln3d/pixel_buffer_resource.h"
#include "kiln3d/render_device.h"
#include "kiln3d/renderer.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/texture_formats.h"

namespace Kiln3D {

namespace F = TextureFormats;
namespace Flags = TextureResFlags;

// Shared by the resources that borrow them, so release must not destroy them; isDefaultObject
// tells them apart.
uint32_t TextureResource::_defTex2DObject = 0;
uint32_t TextureResource::_defTexCubeObject = 0;
uint32_t TextureResource::_defTex3DObject = 0;
// The one current mapping. A non-null _mappedData blocks further maps, and a write image of -1
// means the mapping is read-only.
TextureResource* TextureResource::_mappedTexture = nullptr;
uint8_t* TextureResource::_mappedData = nullptr;
int32_t TextureResource::_mappedWriteImage = -1;

namespace {

constexpr const char* kTextureFile = "source/kiln3d/Source/Kiln3DEngine/egTexture";

// Next mip size: 5 becomes 2, while 1 stays 1 so that narrow textures keep a valid side.
uint32_t Half(uint32_t size) { return size > 1 ? size / 2 : size; }

}  // namespace

// Bytes needed for pixels on the host side, which can differ from the texture's own size. RGBA16F
// travels as four 32-bit floats, so a 4 x 4 image needs 256 bytes instead of 128. DEPTH counts 0
// in calcTextureSize but takes four bytes a texel here.
uint64_t hostTextureSize(int32_t format, int32_t width, int32_t height, int32_t depth) {
  const uint64_t texels =
      uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0)) * uint64_t(std::max(depth, 0));
  if (format == F::RGBA16F) return texels * 16;
  if (format == F::DEPTH) return texels * 4;
  return calcTextureSize(format, width, height, depth);
}

// The resource borrows a default texture until load gives it one of its own.
TextureResource::TextureResource(const std::string& name, int32_t flags)
    : Resource(kType, name, flags) {
  initDefault();
}

TextureResource::TextureResource(const std::string& name, int32_t width, int32_t height,
                                 int32_t depth, int32_t format, int32_t flags)
    : Resource(kType, name, flags) {
  // Set before the checks, so a texture refused below also counts as loaded and shows the default.
  setLoaded(true);
  RenderDevice& device = Modules::renderDevice();
  // The range test works because format ids run from 1 to 11 without a gap.
  const bool validFormat = format >= F::BGRA8 && format <= F::R8;
  const bool validSize = width > 0 && height > 0 && depth > 0 &&
                         width <= device.caps().maxTexSize && height <= device.caps().maxTexSize;
  if (!validFormat || !validSize) {
    initDefault();
    Modules::log().writeError("Texture resource '%s': %s", _name.c_str(),
                              validFormat ? "Invalid texture size" : "Invalid texture format");
    return;
  }
  _texFormat = format;
  _width = width;
  _height = height;
  _depth = depth;
  // A renderable texture is the colour buffer of a render buffer. Flags it cannot honour are
  // cleared, and depth, sRGB and mipmaps are set to match what is really created.
  if (_flags & Flags::TexRenderable) {
    _flags &= ~(Flags::TexCubemap | Flags::TexSRGB);
    _flags |= Flags::NoTexCompression | Flags::NoTexMipmaps;
    _texType = GL_TEXTURE_2D;
    _depth = 1;
    _sRGB = false;
    _hasMipMaps = false;
    _rbObj =
        device.createRenderBuffer(uint32_t(width), uint32_t(height), format, true, 1, 0, 0, false);
    if (_rbObj == 0) {
      initDefault();
      return;
    }
    // The render buffer owns this object, so release destroys _rbObj and leaves the texture alone.
    _texObject = device.getRenderBufferTex(_rbObj, 0);
    return;
  }
  // A depth above 1 wins over the cubemap flag.
  _texType = depth > 1                      ? GL_TEXTURE_3D
             : (_flags & Flags::TexCubemap) ? GL_TEXTURE_CUBE_MAP
                                            : GL_TEXTURE_2D;
  _sRGB = (_flags & Flags::TexSRGB) != 0;
  _hasMipMaps = (_flags & Flags::NoTexMipmaps) == 0;
  _texObject = device.createTexture(_texType, width, height, depth, format, _hasMipMaps,
                                    _hasMipMaps, false, _sRGB);
  if (_texObject == 0) {
    initDefault();
    return;
  }
  // Sized by hostTextureSize because the upload reads host pixels: calcTextureSize would give half
  // the bytes for RGBA16F and none for DEPTH.
  const std::vector<uint8_t> zeros(hostTextureSize(format, width, height, depth), 0);
  device.uploadTextureData(_texObject, 0, 0, zeros.data());
}

TextureResource::~TextureResource() {
  // Dropping the mapping matters beyond this object: a leftover _mappedData would make mapStream
  // refuse every texture from then on.
  if (_mappedTexture == this) {
    _mappedTexture = nullptr;
    _mappedData = nullptr;
    _mappedWriteImage = -1;
  }
  release();
}

Resource* TextureResource::factoryFunc(const std::string& name, int32_t flags) {
  return new TextureResource(name, flags);
}

void TextureResource::initializationFunc() {
  EngineLog& log = Modules::log();
  RenderDevice& device = Modules::renderDevice();
  log.writeInfo("initializing texture resource subsystem");
  // Room for 4 x 4 x 4 texels of four bytes, 256 in all. The 3D texture uses the whole array, the
  // 2D one and each cube face the first 64 bytes.
  uint8_t image[4 * 4 * 4 * 4];
  for (size_t i = 0; i < sizeof(image); i += 4) {
    // Bytes are in BGRA order, so this is red 255, green 192, blue 128 and opaque.
    image[i] = 128;
    image[i + 1] = 192;
    image[i + 2] = 255;
    image[i + 3] = 255;
  }
  _defTex2DObject =
      device.createTexture(GL_TEXTURE_2D, 4, 4, 1, F::BGRA8, true, true, false, false);
  device.uploadTextureData(_defTex2DObject, 0, 0, image);
  _defTexCubeObject =
      device.createTexture(GL_TEXTURE_CUBE_MAP, 4, 4, 1, F::BGRA8, true, true, false, false);
  for (int32_t face = 0; face < 6; ++face)
    device.uploadTextureData(_defTexCubeObject, face, 0, image);
  _defTex3DObject =
      device.createTexture(GL_TEXTURE_3D, 4, 4, 4, F::BGRA8, true, true, false, false);
  device.uploadTextureData(_defTex3DObject, 0, 0, image);
  log.writeInfo("finished initializing texture resource subsystem");
}

void TextureResource::releaseFunc() {
  RenderDevice& device = Modules::renderDevice();
  device.destroyTexture(_defTex2DObject);
  device.destroyTexture(_defTexCubeObject);
  device.destroyTexture(_defTex3DObject);
  // With the names zeroed, isDefaultObject no longer recognises the old ones. A resource released
  // after this would destroy a default as if it were its own, so resources have to go first.
  _defTex2DObject = _defTexCubeObject = _defTex3DObject = 0;
}

// Bad dimensions or formats still give a handle, to a resource showing the default. The result is
// 0 when the manager refuses the resource, and the object is then deleted here because nobody else
// took it.
uint32_t TextureResource::create(const char* name, int32_t width, int32_t height, int32_t format,
                                 int32_t flags) {
  auto* texture = new TextureResource(name ? name : "", width, height, 1, format, flags);
  const uint32_t handle = Modules::resMan().addNonExistingResource(texture, true);
  if (handle == 0) {
    Modules::log().writeDebugInfo(
        "Failed to add resource in k3dCreateTexture; maybe the name is already in use?");
    delete texture;
  }
  return handle;
}

void TextureResource::addDefaultTextures() {
  struct Default {
    const char* name;
    int32_t width, height, depth, flags, images;
    // Read as a little-endian word, the pixel has alpha in its top byte: 0xFF000000 is opaque
    // black, the cube's colour, and the other two are white.
    uint32_t pixel;
  };
  const Default defaults[] = {
      {"$Tex2D", 32, 32, 1, Flags::NoTexMipmaps, 1, 0xFFFFFFFFu},
      {"$TexCube", 32, 32, 1, Flags::TexCubemap | Flags::NoTexMipmaps, 6, 0xFF000000u},
      {"$Tex3D", 16, 16, 4, Flags::NoTexMipmaps, 1, 0xFFFFFFFFu},
  };
  for (const Default& d : defaults) {
    auto* texture = new TextureResource(d.name, d.width, d.height, d.depth, F::BGRA8, d.flags);
    // Without mipmaps each slice has a single image, so i is directly the cube face. Each one is
    // unmapped before the next is mapped, as a second mapping would be refused, and unmapping is
    // what uploads the pixels.
    for (int32_t i = 0; i < d.images; ++i) {
      auto* image = static_cast<uint32_t*>(texture->mapStream(
          TextureElems::ImageElem, i, TextureElems::ImgPixelStream, false, true));
      KILN3D_ASSERT(image != 0x0, kModulesFile);
      // Mapping fails if the constructor fell back to a default object, since those cannot be
      // mapped; the resource is then added as it is.
      if (!image) break;
      // Counts pixels, not bytes: 16 * 16 * 4 = 1024 for the 3D texture.
      std::fill_n(image, size_t(d.width) * size_t(d.height) * size_t(d.depth), d.pixel);
      texture->unmapStream(0);
    }
    texture->setRefCount(texture->getRefCount() + 1);
    if (Modules::resMan().addNonExistingResource(texture, false) == 0) delete texture;
  }
}

bool TextureResource::isDefaultObject(uint32_t object) const {
  return object == _defTex2DObject || object == _defTexCubeObject || object == _defTex3DObject;
}

// Overwrites the object names without freeing them, so a resource that owns something must call
// release first. _texType chooses a default of the matching shape and has to be set beforehand.
// The zero size keeps the borrowed texture from being mapped.
void TextureResource::initDefault() {
  _rbObj = 0;
  _texFormat = F::BGRA8;
  _width = _height = _depth = 0;
  _sRGB = false;
  _hasMipMaps = true;
  _texObject = _texType == GL_TEXTURE_CUBE_MAP ? _defTexCubeObject
               : _texType == GL_TEXTURE_3D     ? _defTex3DObject
                                               : _defTex2DObject;
}

// Frees what this resource owns and leaves a borrowed default alone. Both names end at 0, so
// calling it again does nothing.
void TextureResource::release() {
  if (_rbObj != 0) {
    // Its colour buffer is the texture object.
    Modules::renderDevice().destroyRenderBuffer(_rbObj);
  } else if (_texObject != 0 && !isDefaultObject(_texObject)) {
    Modules::renderDevice().destroyTexture(_texObject);
  }
  _rbObj = 0;
  _texObject = 0;
}

// release must come before initDefault, which would otherwise overwrite the names of objects still
// to be freed. The false result lets callers fail in one statement.
bool TextureResource::failLoad(const char* message) {
  release();
  initDefault();
  Modules::log().writeError("Texture resource '%s': %s", _name.c_str(), message);
  return false;
}

// DDS data is recognised by its content; whatever else arrives is left to stb_image to decode or
// refuse.
bool TextureResource::load(const char* data, int32_t size) {
  if (!Resource::load(data, size)) return false;
  if (IsDdsFile(data, size)) return loadDDS(data, size);
  return loadSTBI(data, size);
}

bool TextureResource::loadDDS(const char* data, int32_t size) {
  RenderDevice& device = Modules::renderDevice();
  DdsLayout dds;
  const char* error =
      ReadDdsLayout(data, size, static_cast<uint32_t>(std::max(device.caps().maxTexSize, 0)), dds);
  // Taken over before the error check, so that a failed load picks its default by this type.
  _texType = dds.type;
  if (error) return failLoad(error);
  _sRGB = (_flags & Flags::TexSRGB) != 0;
  // A chain in the file counts even when the flags ask for no mipmaps.
  _hasMipMaps = dds.levels > 1 || (_flags & Flags::NoTexMipmaps) == 0;
  _texFormat = dds.format;
  _width = static_cast<int32_t>(dds.width);
  _height = static_cast<int32_t>(dds.height);
  _depth = static_cast<int32_t>(dds.depth);
  // A file with its own chain keeps it: generating would overwrite the
  // levels it brings (and rebuild the whole chain after every level).
  const bool generate = _hasMipMaps && dds.levels <= 1;
  _texObject = device.createTexture(_texType, _width, _height, _depth, _texFormat, _hasMipMaps,
                                    generate, false, _sRGB);
  if (_texObject == 0) return failLoad("Corrupt DDS");

  // Pixels begin after the 4-byte magic and the 124-byte header.
  const char* cursor = data + 128;
  std::vector<uint8_t> converted;
  // The file stores each slice with its whole mip chain, largest level first, before the next
  // slice begins, so one cursor runs through it without jumps.
  for (int32_t slice = 0; slice < dds.slices; ++slice) {
    // The size starts again at full for each slice; an 8 x 8 face with three levels goes 8, 4, 2.
    uint32_t w = dds.width, h = dds.height, d = dds.depth;
    for (int32_t level = 0; level < dds.levels; ++level) {
      const void* pixels = cursor;
      if (dds.conversion != DdsConversion::None) {
        const uint64_t count = uint64_t(w) * h * d;
        // Sized by the slice's first level, reused by the smaller ones.
        if (converted.empty()) converted.resize(count * 4);
        ConvertDdsPixels(dds.conversion, reinterpret_cast<const uint8_t*>(cursor), count,
                         converted.data());
        pixels = converted.data();
      }
      device.uploadTextureData(_texObject, slice, level, pixels);
      // Moves by the level's size in the file, not by the converted size, which is always four
      // bytes a texel.
      cursor += DdsLevelSize(dds, w, h, d);
      w = Half(w), h = Half(h), d = Half(d);
    }
    // Empties the buffer, so the next slice sizes it again for its own first level.
    std::vector<uint8_t>().swap(converted);
  }
  return true;
}

bool TextureResource::loadSTBI(const char* data, int32_t size) {
  const auto* bytes = reinterpret_cast<const stbi_uc*>(data);
  int width = 0, height = 0, channels = 0;
  // The header's size is judged before decoding: the decoder allocates the
  // whole image first, gigabytes for a few bytes that claim them.
  if (stbi_info_from_memory(bytes, size, &width, &height, &channels) &&
      (width > Modules::renderDevice().caps().maxTexSize ||
       height > Modules::renderDevice().caps().maxTexSize))
    return failLoad("Invalid image format (image too large)");
  void* pixels = nullptr;
  const bool hdr = stbi_is_hdr_from_memory(bytes, size) != 0;
  // Both decoders are asked for four channels, whatever the file holds. HDR images arrive as
  // 32-bit floats, others as bytes.
  if (hdr)
    pixels = stbi_loadf_from_memory(bytes, size, &width, &height, &channels, 4);
  else
    pixels = stbi_load_from_memory(bytes, size, &width, &height, &channels, 4);
  if (!pixels) {
    const char* reason = stbi_failure_reason();
    // The temporary string lives until failLoad returns, so its c_str() stays valid for the log. A
    // missing reason becomes an empty one.
    return failLoad(("Invalid image format (" + std::string(reason ? reason : "") + ")").c_str());
  }
  // From here on each return frees the decoded image.
  std::unique_ptr<void, void (*)(void*)> owned(pixels, stbi_image_free);
  // Repeated on the decoded size, because the first check is skipped when the header query fails.
  if (width > Modules::renderDevice().caps().maxTexSize ||
      height > Modules::renderDevice().caps().maxTexSize)
    return failLoad("Invalid image format (image too large)");
  // stb_image delivers RGBA, while BGRA8 wants blue first, so red and blue trade places. HDR
  // pixels keep their order, since uploadFormat passes them as GL_RGBA floats.
  if (!hdr) {
    auto* p = static_cast<uint8_t*>(pixels);
    for (uint64_t i = 0, n = uint64_t(width) * uint64_t(height); i < n; ++i, p += 4)
      std::swap(p[0], p[2]);
  }
  _texType = GL_TEXTURE_2D;
  _texFormat = hdr ? F::RGBA16F : F::BGRA8;
  _width = width;
  _height = height;
  _depth = 1;
  _sRGB = (_flags & Flags::TexSRGB) != 0;
  _hasMipMaps = (_flags & Flags::NoTexMipmaps) == 0;
  RenderDevice& device = Modules::renderDevice();
  // Here the driver may be asked to compress, unless the flag forbids it; the other createTexture
  // calls in this code pass false.
  _texObject = device.createTexture(GL_TEXTURE_2D, width, height, 1, _texFormat, _hasMipMaps,
                                    _hasMipMaps, (_flags & Flags::NoTexCompression) == 0, _sRGB);
  if (_texObject == 0) return failLoad("Invalid image format (no texture)");
  device.uploadTextureData(_texObject, 0, 0, pixels);
  return true;
}

// Counts the levels below the base one, so callers add 1: 256 x 64 gives 8, or 9 images a slice.
// Depth plays no part.
int32_t TextureResource::mipLevelCount() const {
  if (!_hasMipMaps) return 0;
  const int32_t larger = std::max(_width, _height);
  // log of 0 is -inf; a size-0 texture has no levels.
  if (larger <= 0) return 0;
  const float quotient = std::log(static_cast<float>(larger)) / std::log(2.0f);
  return static_cast<int32_t>(quotient);
}

int32_t TextureResource::getElemCount(int32_t elem) {
  switch (elem) {
    case TextureElems::TextureElem:
      return 1;
    case TextureElems::ImageElem:
      // Images are numbered slice by slice, each with its full chain. With 9 levels and 6 slices
      // there are 54.
      return (mipLevelCount() + 1) * sliceCount();
    default:
      return Resource::getElemCount(elem);
  }
}

int32_t TextureResource::getElemParamI(int32_t elem, int32_t elemIdx, int32_t param) {
  if (elem == TextureElems::TextureElem) {
    if (param == TextureElems::TexFormatI) return _texFormat;
    if (param == TextureElems::TexSliceCountI) return sliceCount();
  } else if (elem == TextureElems::ImageElem && elemIdx >= 0 &&
             elemIdx < getElemCount(TextureElems::ImageElem)) {
    // With 9 levels, image 11 is slice 1, level 2, and a width of 256 becomes 256 >> 2 = 64. The
    // max below keeps a short side at 1 once the shift reaches 0.
    const int32_t level = elemIdx % (mipLevelCount() + 1);
    if (param == TextureElems::ImgWidthI) return std::max(1, _width >> level);
    if (param == TextureElems::ImgHeightI) return std::max(1, _height >> level);
  }
  return Resource::getElemParamI(elem, elemIdx, param);
}

// Gives access to one image through the renderer's scratch buffer. Requests it cannot serve go to
// the base class: a second mapping, an index out of range, a default object, or a size that is
// zero or too large for the buffer's 32-bit length.
void* TextureResource::mapStream(int32_t elem, int32_t elemIdx, int32_t stream, bool read,
                                 bool write) {
  // Measured on the base level whichever image is asked for, so smaller levels fit too.
  const uint64_t bytes = hostTextureSize(_texFormat, _width, _height, _depth);
  if (!(read || write) || _mappedData || elem != TextureElems::ImageElem ||
      stream != TextureElems::ImgPixelStream || elemIdx < 0 ||
      elemIdx >= getElemCount(TextureElems::ImageElem) || bytes == 0 || bytes > UINT32_MAX ||
      _texObject == 0 || isDefaultObject(_texObject))
    return Resource::mapStream(elem, elemIdx, stream, read, write);
  _mappedData = Modules::renderer().useScratchBuf(static_cast<uint32_t>(bytes));
  const int32_t levels = mipLevelCount() + 1;
  // Without read the buffer does not receive the texture's pixels, so a caller that maps for
  // writing has to fill the whole image.
  if (read)
    Modules::renderDevice().getTextureImage(_texObject, elemIdx / levels, elemIdx % levels,
                                            _mappedData);
  _mappedWriteImage = write ? elemIdx : -1;
  _mappedTexture = this;
  return _mappedData;
}

void TextureResource::unmapStream(int32_t) {
  // A call on a texture that is not the mapped one must leave the other's mapping untouched.
  if (!_mappedData || _mappedTexture != this) {
    Resource::unmapStream(0);
    return;
  }
  if (_mappedWriteImage >= 0) {
    const int32_t levels = mipLevelCount() + 1;
    // The image index splits back into slice and level as in mapStream, with the pixels still in
    // the scratch buffer.
    Modules::renderDevice().uploadTextureData(_texObject, _mappedWriteImage / levels,
                                              _mappedWriteImage % levels, _mappedData);
  }
  // Cleared after the upload, which still needs them; from here a new mapping is accepted.
  _mappedWriteImage = -1;
  _mappedData = nullptr;
  _mappedTexture = nullptr;
}

// Copies a rectangle from a pixel buffer and returns false if it cannot. Rows up to the
// rectangle's end must lie in the buffer at four bytes a texel: for a 256-wide texture, y 128 and
// height 128 need 256 * 256 * 4 = 262144 bytes. Sums are made in 64 bits, so large arguments
// cannot wrap past the checks.
bool TextureResource::copyBufferData(Resource* source, int32_t x, int32_t y, int32_t width,
                                     int32_t height) {
  // The type check is what makes the cast below valid.
  if (!source || source->getType() != PixelBufferResource::kType) return false;
  auto* pbr = static_cast<PixelBufferResource*>(source);
  const uint64_t texSize = calcTextureSize(_texFormat, _width, _height, _depth);
  // The same condition is tested again below, so an oversized buffer is refused as well as
  // reported.
  KILN3D_ASSERT(texSize >= pbr->getSize(), kTextureFile);
  // The device reads the rectangle from the buffer laid out as the whole
  // texture: refuse what would reach outside the texture or the buffer.
  if (texSize < pbr->getSize() || pbr->getBuffer() == 0 || _texObject == 0 ||
      isDefaultObject(_texObject) || x < 0 || width < 0 || x + int64_t(width) > _width || y < 0 ||
      height < 0 || y + int64_t(height) > _height ||
      (uint64_t(y) + uint64_t(height)) * uint64_t(_width) * 4 > pbr->getSize())
    return false;
  Modules::renderDevice().copyPixelBufferToTexture(_texObject, pbr->getBuffer(), x, y, width,
                                                   height);
  return true;
}

}  // namespace Kiln3D
