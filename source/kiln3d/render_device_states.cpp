// The render device's shaders, render buffers, vertex layouts, deferred
// state cache and draws.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/timeline_counter_guard.h"
#include "kiln3d/engine_log.h"
#include "kiln3d/modules.h"
#include "kiln3d/render_device.h"
#include "kiln3d/shader_log.h"
#include "kiln3d/texture_formats.h"

namespace Kiln3D {

namespace {

// The -1 means not read yet. resetStates fills it in, and until then applyVertexLayout disables no
// arrays, since no index is below -1.
GLint maxVertexAttribs = -1;  // read once per process

// Returns the shader object even when compilation failed, so the caller can still read its log and
// has to delete it. The null length array makes GL read the source up to its terminating zero.
GLuint CompileShader(GLenum type, const char* source, GLint& status) {
  const GLuint shader = gl::glCreateShader(type);
  gl::glShaderSource(shader, 1, &source, nullptr);
  gl::glCompileShader(shader);
  gl::glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  return shader;
}

}  // namespace

// Shaders.

void RenderDevice::reportShaderLog(GLuint object, int kind, const char* name,
                                   const char* vertexSource, const char* fragmentSource) {
  // createShader passes kind 0 for a vertex shader, 1 for a fragment shader and 2 for a linked
  // program. GL has separate log queries for shaders and programs, so kind must match the object.
  const bool program = kind == 2;
  GLint length = 0;
  if (program)
    gl::glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  else
    gl::glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  std::string text;
  if (length > 0) {
    // The reported length counts the terminating zero while the written count does not. A log of
    // 11 characters gives length 12 and written 11, and the second resize trims the text to 11.
    text.resize(static_cast<size_t>(length));
    GLsizei written = 0;
    if (program)
      gl::glGetProgramInfoLog(object, length, &written, text.data());
    else
      gl::glGetShaderInfoLog(object, length, &written, text.data());
    text.resize(static_cast<size_t>(std::clamp<GLsizei>(written, 0, length)));
    // A log that starts with this phrase is not written as a raw error, but its text still goes
    // through shaderLogRecords below, as does an empty log.
    if (text.compare(0, 10, "No errors.") != 0)
      Modules::log().writeError("raw shader compile error: %s", text.c_str());
  }
  for (const auto& record :
       shaderLogRecords(text, static_cast<ShaderLogKind>(kind), name, vertexSource, fragmentSource))
    Modules::log().reportRecord(record);
}

// Compiles both stages, links them, and records where each registered vertex layout finds its
// attributes in the program. Returns the id from _shaders, or 0 after a failed compile or link,
// with the GL objects made so far deleted.
uint32_t RenderDevice::createShader(const char* name, const char* vertexSource,
                                    const char* fragmentSource) {
  GLint status = GL_FALSE;
  const GLuint vs = CompileShader(GL_VERTEX_SHADER, vertexSource, status);
  if (!status) {
    // The log has to be read before the shader is deleted.
    reportShaderLog(vs, 0, name, vertexSource, fragmentSource);
    gl::glDeleteShader(vs);
    return 0;
  }
  const GLuint fs = CompileShader(GL_FRAGMENT_SHADER, fragmentSource, status);
  if (!status) {
    reportShaderLog(fs, 1, name, vertexSource, fragmentSource);
    gl::glDeleteShader(vs);
    gl::glDeleteShader(fs);
    return 0;
  }
  const GLuint program = gl::glCreateProgram();
  gl::glAttachShader(program, vs);
  gl::glAttachShader(program, fs);
  // GL only flags an attached shader for deletion, so both live as long as the program and go away
  // with it. No later path has to free them.
  gl::glDeleteShader(vs);
  gl::glDeleteShader(fs);
  gl::glLinkProgram(program);
  GLint logLength = 0;
  gl::glGetProgramiv(program, GL_INFO_LOG_LENGTH, &logLength);
  // The length includes the terminating zero, so a length of 1 is an empty log. The check comes
  // before the link status, so warnings from a successful link are reported too.
  if (logLength > 1) reportShaderLog(program, 2, name, vertexSource, fragmentSource);
  gl::glGetProgramiv(program, GL_LINK_STATUS, &status);
  if (!status) {
    gl::glDeleteProgram(program);
    return 0;
  }

  RDIShader shader;
  shader.oglProgramObj = program;
  // An index of -1 means the program has no such attribute. Location 0 is valid, so zeroed memory
  // could not express this, and applyVertexLayout skips negative entries.
  for (RDIInputLayout& layout : shader.inputLayouts)
    std::fill(std::begin(layout.attribIndices), std::end(layout.attribIndices), int8_t{-1});
  GLint attribCount = 0;
  gl::glGetProgramiv(program, GL_ACTIVE_ATTRIBUTES, &attribCount);
  // Only layouts registered by now are resolved. A layout registered after the shader keeps -1 for
  // its attributes here and would bind nothing with it, so layouts have to be registered first.
  for (uint32_t l = 0; l < _numVertexLayouts; ++l) {
    const RDIVertexLayout& layout = _vertexLayouts[l];
    for (GLint a = 0; a < attribCount; ++a) {
      // Zeroed: a driver that answers nothing leaves an empty name.
      char attribName[32] = {};
      GLint size = 0;
      GLenum type = 0;
      gl::glGetActiveAttrib(program, static_cast<GLuint>(a), 32, nullptr, &size, &type, attribName);
      // An attribute the layout lacks is skipped; the others still bind.
      for (uint32_t i = 0; i < layout.numAttribs; ++i) {
        if (layout.attribs[i].semanticName != attribName) continue;
        // The index i is the attribute's place in the layout, not the GL attribute number a. The
        // location is asked for separately because the order of active attributes need not match
        // their locations.
        shader.inputLayouts[l].attribIndices[i] =
            static_cast<int8_t>(gl::glGetAttribLocation(program, attribName));
      }
    }
  }
  return _shaders.add(shader);
}

void RenderDevice::destroyShader(uint32_t id) {
  if (id == 0) return;
  gl::glDeleteProgram(_shaders.getRef(id).oglProgramObj);
  _shaders.remove(id);
}

void RenderDevice::setShader(uint32_t id) {
  if (id == _curShaderId) return;  // bound already, with its attribute binding
  // Id 0 unbinds the current program.
  gl::glUseProgram(id != 0 ? _shaders.getRef(id).oglProgramObj : 0);
  _curShaderId = id;
  // Attribute locations belong to the program, so the same layout and buffers must be bound again
  // for the new one.
  _pendingMask |= PendingBits::VertexLayout;
}

// Yields -1 when the program has no active uniform of that name. The glUniform calls silently
// ignore location -1, so callers can pass it on unchecked.
int32_t RenderDevice::getShaderConstLoc(uint32_t id, const char* name) {
  return gl::glGetUniformLocation(_shaders.getRef(id).oglProgramObj, name);
}

// Samplers are uniforms in GL, so the lookup is the same as for constants and also gives -1 for an
// unknown name.
int32_t RenderDevice::getShaderSamplerLoc(uint32_t id, const char* name) {
  return gl::glGetUniformLocation(_shaders.getRef(id).oglProgramObj, name);
}

// Writes to the program currently in use, so setShader has to come first. The count is in array
// elements, not floats: type 3 with count 2 reads 8 floats. Matrices are read in column order
// because transpose is GL_FALSE, and an unknown type does nothing.
void RenderDevice::setShaderConst(int32_t location, int32_t type, const float* values,
                                  int32_t count) {
  switch (type) {
    case 0:
      gl::glUniform1fv(location, count, values);
      break;
    case 1:
      gl::glUniform2fv(location, count, values);
      break;
    case 2:
      gl::glUniform3fv(location, count, values);
      break;
    case 3:
      gl::glUniform4fv(location, count, values);
      break;
    case 4:
      gl::glUniformMatrix4fv(location, count, GL_FALSE, values);
      break;
    case 5:
      gl::glUniformMatrix3fv(location, count, GL_FALSE, values);
      break;
    default:
      break;
  }
}

// Also acts on the program in use. The unit is the slot number given to setTexture, since
// commitStates binds slot n to GL_TEXTURE0 + n.
void RenderDevice::setShaderSampler(int32_t location, int32_t unit) {
  gl::glUniform1i(location, unit);
}

int32_t RenderDevice::getShaderBinary(uint32_t id, void* buffer, int32_t bufferSize) {
  // The entry point is null when the driver does not offer program binaries. Otherwise length
  // starts at 0, so a GL call that fails also returns 0.
  if (!gl::glGetProgramBinary) return 0;
  GLsizei length = 0;
  GLenum format = 0;
  gl::glGetProgramBinary(_shaders.getRef(id).oglProgramObj, bufferSize, &length, &format, buffer);
  return length;
}

// Render buffers.

uint32_t RenderDevice::createRenderBuffer(uint32_t width, uint32_t height, int32_t format,
                                          bool depth, uint32_t numColBufs, uint32_t samples,
                                          uint32_t mipLevels, bool cube) {
  // One entry per colour buffer plus a last one for depth, which the callee reads at index
  // numColBufs.
  const std::vector<RenderBufferAttachment> fresh(numColBufs + 1);
  return createRenderBufferWithAttachments(width, height, format, depth, numColBufs, samples,
                                           mipLevels, cube, fresh);
}

// Builds a framebuffer from textures it creates itself or borrows from other render buffers. An
// attachment entry with a negative bufferIndex asks for a new texture, and any other value borrows
// one. Returns 0 on failure.
uint32_t RenderDevice::createRenderBufferWithAttachments(
    uint32_t width, uint32_t height, int32_t format, bool depth, uint32_t numColBufs,
    uint32_t samples, uint32_t mipLevels, bool cube,
    const std::vector<RenderBufferAttachment>& attachments) {
  const bool floatFormat = format == TextureFormats::RGBA16F || format == TextureFormats::RGBA32F ||
                           format == TextureFormats::R32F;
  // The limit of four matches the colTexs slots and the draw buffer array further down.
  if ((floatFormat && !_caps.texFloat) || numColBufs > 4) return 0;
  // The depth entry is required even when depth is false.
  if (attachments.size() < numColBufs + 1) return 0;
  if (glLogging()) {
    Modules::log().writeInfo("Available GPU Mem: %f", static_cast<double>(availableGpuMemoryMiB()));
    Modules::log().writeInfo("Creating render buffer (%d) %dx%d depth=%d numColBufs=%d samples=%d",
                             format, width, height, depth, numColBufs, samples);
  }
  RDIRenderBuffer rb;
  rb.isCube = cube;
  rb.width = width;
  rb.height = height;
  rb.samples = samples;
  gl::glGenFramebuffersEXT(1, &rb.fbo);

  // Finds the lender's texture id, or 0 when the lender is gone, the colour index is above 3 or
  // the lender has no such texture. For depth, the value of bufferIndex does not matter once it is
  // not negative.
  const auto borrowed = [this](const RenderBufferAttachment& entry, bool depthEntry) -> uint32_t {
    if (entry.bufferIndex < 0 || !_renderBuffers.contains(entry.renderBuffer)) return 0;
    const RDIRenderBuffer& other = _renderBuffers.getRef(entry.renderBuffer);
    if (depthEntry) return other.depthTex;
    return entry.bufferIndex < 4 ? other.colTexs[entry.bufferIndex] : 0;
  };
  const auto w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
  for (uint32_t i = 0; i < numColBufs; ++i) {
    if (attachments[i].bufferIndex >= 0) {
      rb.colTexs[i] = borrowed(attachments[i], false);
      // Marks the texture as owned by the lender, so destroyRenderBuffer leaves it alone. The
      // lender has to outlive this buffer, because destroying it destroys the texture as well.
      rb.borrowedColor[i] = true;
      continue;
    }
    rb.colTexs[i] = createTexture(cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, w, h, 1, format,
                                  mipLevels > 0, mipLevels > 0, false, false);
    KILN3D_ASSERT_TEXT(rb.colTexs[i] != 0, "texObj != 0", kRendererBaseFile);
    // The null data asks for storage without contents. A cube map needs this for all six faces,
    // since any of them may become the render target.
    for (int face = 0; face < (cube ? 6 : 1); ++face)
      uploadTextureData(rb.colTexs[i], face, 0, nullptr);
  }
  if (depth) {
    const RenderBufferAttachment& entry = attachments[numColBufs];
    if (entry.bufferIndex >= 0) {
      rb.depthTex = borrowed(entry, true);
      rb.borrowedDepth = true;
    } else {
      rb.depthTex =
          createTexture(GL_TEXTURE_2D, w, h, 1, TextureFormats::DEPTH, false, false, false, false);
      uploadTextureData(rb.depthTex, 0, 0, nullptr);
    }
  }

  gl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, rb.fbo);
  for (uint32_t i = 0; i < numColBufs; ++i) {
    if (rb.colTexs[i] == 0) continue;
    gl::glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT + i,
                                  cube ? GL_TEXTURE_CUBE_MAP_NEGATIVE_Z : GL_TEXTURE_2D,
                                  _textures.getRef(rb.colTexs[i]).glObj, 0);
  }
  if (rb.depthTex != 0) {
    // A packed depth and stencil texture goes on the combined attachment point so that stencil
    // works too. A plain depth format may only use the depth point.
    const GLenum point =
        _depthFormat == GL_DEPTH24_STENCIL8 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT_EXT;
    gl::glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, point, GL_TEXTURE_2D,
                                  _textures.getRef(rb.depthTex).glObj, 0);
  }
  // A new framebuffer draws to colour attachment 0 by default. With no colour texture there, older
  // GL rules treat it as incomplete, so drawing and reading are switched off for depth-only
  // buffers.
  if (numColBufs == 0) {
    gl::glDrawBuffer(GL_NONE);
    gl::glReadBuffer(GL_NONE);
  } else {
    GLenum buffers[4];
    for (uint32_t i = 0; i < numColBufs; ++i) buffers[i] = GL_COLOR_ATTACHMENT0_EXT + i;
    gl::glDrawBuffers(static_cast<GLsizei>(numColBufs), buffers);
  }
  // The buffer is added before its status is known, so the failure path can hand it to
  // destroyRenderBuffer, which deletes the owned textures along with the framebuffer.
  const uint32_t id = _renderBuffers.add(rb);
  // The status must be read while the new framebuffer is still bound, so this comes before the
  // unbind.
  const GLenum status = gl::glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
  gl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  if (id == 0 || status != GL_FRAMEBUFFER_COMPLETE_EXT) {
    Modules::log().writeError("Unable to create fbo: %d, %d", static_cast<int>(status),
                              static_cast<int>(rb.fbo));
    if (id != 0) {
      destroyRenderBuffer(id);
    } else {
      gl::glDeleteFramebuffersEXT(1, &rb.fbo);
    }
    return 0;
  }
  return id;
}

// Deletes the framebuffer and the textures it owns, leaving borrowed ones to their lender. The
// pool entry is removed last because rb refers into it.
void RenderDevice::destroyRenderBuffer(uint32_t id) {
  if (id == 0) return;
  RDIRenderBuffer& rb = _renderBuffers.getRef(id);
  gl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  if (rb.depthTex != 0 && !rb.borrowedDepth) destroyTexture(rb.depthTex);
  for (int i = 0; i < 4; ++i) {
    if (rb.colTexs[i] != 0 && !rb.borrowedColor[i]) destroyTexture(rb.colTexs[i]);
  }
  gl::glDeleteFramebuffersEXT(1, &rb.fbo);
  _renderBuffers.remove(id);
}

// Binds at once rather than through the pending bits. Id 0 selects the window's back buffer, and
// cubeFace matters only for cube render buffers.
void RenderDevice::setRenderBuffer(uint32_t id, GLenum cubeFace) {
  if (id == 0) {
    gl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    // Output buffer 1 is the right eye of a stereo back buffer. Any other value draws to the left
    // one, which is also the plain back buffer without stereo.
    gl::glDrawBuffer(_outputBufferIndex == 1 ? GL_BACK_RIGHT : GL_BACK_LEFT);
    // The window size is not known here, so it is derived from the viewport: x 100 and width 800
    // give 900. The viewport should therefore be set before this call.
    _fbWidth = _vpX + _vpWidth;
    _fbHeight = _vpY + _vpHeight;
    if (_multisampledBackBuffer && _caps.rtMultisampling)
      gl::glEnable(GL_MULTISAMPLE);
    else
      gl::glDisable(GL_MULTISAMPLE);
  } else {
    // Every texture is unbound first, because sampling a texture while rendering into it is
    // undefined in GL. The commit is limited to textures, so it works without a shader or layout
    // and leaves other changes pending.
    for (TextureSlot& slot : _texSlots) slot = TextureSlot();
    _pendingMask |= PendingBits::Textures;
    commitStates(PendingBits::Textures);
    RDIRenderBuffer& rb = _renderBuffers.getRef(id);
    gl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, rb.fbo);
    if (rb.isCube && rb.colTexs[0] != 0)
      gl::glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, cubeFace,
                                    _textures.getRef(rb.colTexs[0]).glObj, 0);
    const GLenum status = gl::glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    if (status != GL_FRAMEBUFFER_COMPLETE_EXT) {
      Modules::log().writeError("Bind Frambuffer error: %d, %d, %x, %d", static_cast<int>(rb.fbo),
                                0, status, static_cast<int>(gl::glGetError()));
      KILN3D_ASSERT(status == GL_FRAMEBUFFER_COMPLETE_EXT, kRendererBaseFile);
    }
    _fbWidth = static_cast<int32_t>(rb.width);
    _fbHeight = static_cast<int32_t>(rb.height);
    gl::glDisable(GL_MULTISAMPLE);
  }
  _curRendBuf = id;
}

uint32_t RenderDevice::getRenderBufferTex(uint32_t id, uint32_t bufferIndex) {
  const RDIRenderBuffer& rb = _renderBuffers.getRef(id);
  // Indices 0 to 3 are colour textures and 32 is depth, the same numbering as in
  // getRenderBufferData. Other indices give 0.
  if (bufferIndex < 4) return rb.colTexs[bufferIndex];
  if (bufferIndex == 32) return rb.depthTex;
  return 0;
}

// Reads pixels back as floats, four per pixel for colour and one for depth. Id 0 reads the
// viewport area of the back buffer. Width, height, components and buffer may each be null, so a
// call without a buffer just asks for the dimensions.
bool RenderDevice::getRenderBufferData(uint32_t id, int32_t bufferIndex, int32_t* width,
                                       int32_t* height, int32_t* components, float* buffer,
                                       uint64_t bufferSize) {
  gl::glPixelStorei(GL_PACK_ALIGNMENT, 4);
  int32_t x = 0, y = 0, w = 0, h = 0;
  const bool depth = bufferIndex == 32;
  if (id == 0) {
    if (bufferIndex != 0 && !depth) return false;
    x = _vpX, y = _vpY, w = _vpWidth, h = _vpHeight;
    gl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    if (!depth) gl::glReadBuffer(GL_BACK_LEFT);
  } else {
    const RDIRenderBuffer& rb = _renderBuffers.getRef(id);
    const bool colour = bufferIndex >= 0 && bufferIndex < 4;
    // These checks come before any bind, so a refused render buffer request leaves the framebuffer
    // binding as it was.
    if ((!colour && !depth) || (depth && rb.depthTex == 0) ||
        (colour && rb.colTexs[bufferIndex] == 0))
      return false;
    w = static_cast<int32_t>(rb.width), h = static_cast<int32_t>(rb.height);
    gl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, rb.fbo);
    if (!depth) gl::glReadBuffer(GL_COLOR_ATTACHMENT0_EXT + static_cast<GLenum>(bufferIndex));
  }
  // The dimensions are stored before the size check, so a caller whose buffer was too small still
  // learns what is needed.
  if (width) *width = w;
  if (height) *height = h;
  const int32_t count = depth ? 1 : 4;
  if (components) *components = count;
  if (buffer) {
    // The size is in bytes, 4 per float. A 1280x720 colour read needs 4 * 1280 * 720 * 4 =
    // 14745600. The 64-bit operands keep large sizes from overflowing.
    const uint64_t needed = uint64_t(count) * uint64_t(w) * uint64_t(h) * 4;
    if (bufferSize < needed) {
      gl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
      return false;
    }
    gl::glFinish();
    gl::glReadPixels(x, y, w, h, depth ? GL_DEPTH_COMPONENT : GL_RGBA, GL_FLOAT, buffer);
  }
  gl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  return true;
}

// Vertex layouts and states.

uint32_t RenderDevice::registerVertexLayout(uint32_t numAttribs,
                                            const RDIVertexLayoutAttrib* attribs) {
  // A divisor of 0 advances an attribute once per vertex. The array has the maximum length because
  // the callee reads as many divisors as attributes, after clamping to that same maximum.
  const int32_t none[kMaxLayoutAttribs] = {};
  return registerVertexLayoutInstanced(numAttribs, attribs, none);
}

uint32_t RenderDevice::registerVertexLayoutInstanced(uint32_t numAttribs,
                                                     const RDIVertexLayoutAttrib* attribs,
                                                     const int32_t* divisors) {
  // Returns 0 when the table is full, which setVertexLayout takes as no layout.
  if (_numVertexLayouts == kMaxVertexLayouts) return 0;
  numAttribs = std::min<uint32_t>(numAttribs, kMaxLayoutAttribs);
  RDIVertexLayout& layout = _vertexLayouts[_numVertexLayouts];
  layout.numAttribs = numAttribs;
  for (uint32_t i = 0; i < numAttribs; ++i) {
    layout.attribs[i] = attribs[i];
    layout.divisors[i] = divisors[i];
  }
  // Ids start at 1: the layout stored at index 0 gets id 1. Code that uses an id therefore indexes
  // both _vertexLayouts and a shader's inputLayouts with id - 1.
  return ++_numVertexLayouts;
}

void RenderDevice::setVertexBuffer(uint32_t slot, uint32_t buffer, uint32_t offset,
                                   uint32_t stride) {
  KILN3D_ASSERT(slot < kVertexBufferSlots, kRendererBaseFile);
  if (slot >= kVertexBufferSlots) return;
  // The slot keeps the GL object name rather than the device id, so applyVertexLayout needs no
  // buffer lookup.
  const VertexBufferSlot wanted{buffer != 0 ? _buffers.getRef(buffer).glObj : 0, offset, stride};
  VertexBufferSlot& current = _vertBufSlots[slot];
  if (wanted.glObj == current.glObj && wanted.offset == current.offset &&
      wanted.stride == current.stride)
    return;
  // Reached only on a real change, so setting the same buffer, offset and stride again costs no
  // new attribute setup.
  current = wanted;
  _pendingMask |= PendingBits::VertexLayout;
}

void RenderDevice::setVertexLayout(uint32_t id) {
  // Ids are 1-based and 0 means none, so the highest valid id equals the count.
  KILN3D_ASSERT(id <= _numVertexLayouts, kRendererBaseFile);
  if (id > _numVertexLayouts) return;
  _newVertLayout = id;
  // Another layout must be applied even when the buffers stay.
  if (id != _curVertLayout) _pendingMask |= PendingBits::VertexLayout;
}

void RenderDevice::setIndexBuffer(uint32_t buffer, GLenum format) {
  // The format is remembered because the indexed draws need it to turn an index position into a
  // byte offset.
  _indexFormat = format;
  _newIndexBuf = buffer != 0 ? _buffers.getRef(buffer).glObj : 0;
  _pendingMask |= PendingBits::IndexBuffer;
}

void RenderDevice::setViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
  // Stored only; commitStates passes it to GL before the next clear or draw. setRenderBuffer and
  // getRenderBufferData read these values directly for the back buffer, whether committed or not.
  _vpX = x, _vpY = y, _vpWidth = width, _vpHeight = height;
  _pendingMask |= PendingBits::Viewport;
}

void RenderDevice::setScissorRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  _scX = x, _scY = y, _scWidth = width, _scHeight = height;
  _pendingMask |= PendingBits::Scissor;
}

void RenderDevice::setTexture(uint32_t slot, uint32_t texture, uint16_t samplerState) {
  KILN3D_ASSERT(slot < 16, kRendererBaseFile);
  if (slot >= kTextureSlots) return;
  TextureSlot& current = _texSlots[slot];
  if (current.texture == texture && current.samplerState == samplerState) return;
  // Texture id 0 empties the slot, and the next texture commit then unbinds the unit.
  current = {texture, samplerState};
  _pendingMask |= PendingBits::Textures;
}

// Points GL at the current vertex buffers using the layout and the shader's attribute locations.
// The resolved bindings are cached per layout and shader pair. Returns false when either is
// missing, which makes the draws skip themselves.
bool RenderDevice::applyVertexLayout() {
  veldrin::perfmon::TimelineCounterGuard timed("applyVertexLayout");
  if (_newVertLayout == 0 || _curShaderId == 0) return false;
  // Changing only a vertex buffer keeps the cached bindings. The pointers below are still set
  // again, since they hold the buffer, offset and stride.
  const bool rebuild = _newVertLayout != _bindingLayout || _curShaderId != _bindingShader;
  if (rebuild) {
    const RDIVertexLayout& layout = _vertexLayouts[_newVertLayout - 1];
    const RDIInputLayout& input = _shaders.getRef(_curShaderId).inputLayouts[_newVertLayout - 1];
    _bindingCount = 0;
    _bindingMask = 0;
    for (uint32_t i = 0; i < layout.numAttribs; ++i) {
      const int8_t location = input.attribIndices[i];
      if (location < 0) continue;
      const RDIVertexLayoutAttrib& attrib = layout.attribs[i];
      LayoutBinding& binding = _bindings[_bindingCount++];
      // An attribute of 4 or more floats is split into vec4 columns, as GL gives each matrix
      // column its own location. Size 16 gives 4 columns of 4 components, while size 3 gives 1
      // column of 3.
      binding.columns = static_cast<uint8_t>(attrib.size / 4 == 0 ? 1 : attrib.size / 4);
      binding.components = static_cast<uint8_t>(binding.columns >= 2 ? 4 : attrib.size);
      binding.vbSlot = static_cast<uint8_t>(attrib.vbSlot);
      binding.offset = static_cast<int8_t>(attrib.offset);
      binding.location = static_cast<uint8_t>(location);
      binding.divisor = static_cast<uint8_t>(layout.divisors[i]);
      // Each column takes one location: a 4-column matrix at location 5 sets bits 5 to 8, which is
      // 0x1E0.
      for (uint32_t c = 0; c < binding.columns; ++c) _bindingMask |= 1u << (location + c);
    }
    _bindingLayout = _newVertLayout;
    _bindingShader = _curShaderId;
  }
  for (uint32_t b = 0; b < _bindingCount; ++b) {
    const LayoutBinding& binding = _bindings[b];
    const VertexBufferSlot& slot = _vertBufSlots[binding.vbSlot];
    // glVertexAttribPointer captures the buffer bound to GL_ARRAY_BUFFER at that moment, so the
    // bind has to come first for every binding.
    gl::glBindBuffer(GL_ARRAY_BUFFER, slot.glObj);
    for (uint32_t c = 0; c < binding.columns; ++c) {
      const uintptr_t offset =
          slot.offset + static_cast<uint32_t>(binding.offset) + c * binding.components * 4u;
      gl::glVertexAttribPointer(binding.location + c, binding.components, GL_FLOAT, GL_FALSE,
                                static_cast<GLsizei>(slot.stride),
                                reinterpret_cast<const void*>(offset));
      // With instancing forced off the divisors of earlier instanced draws stay
      // set in the driver unless they are cleared here.
      if (_caps.glVersion >= 33)
        gl::glVertexAttribDivisor(binding.location + c, _caps.instancing ? binding.divisor : 0);
    }
  }
  // The set of used locations changes only with the layout or shader. Arrays left enabled by the
  // previous pair are disabled, because GL could otherwise fetch from stale pointers. The limit
  // test avoids indices the driver would reject.
  if (rebuild) {
    for (GLuint i = 0; i < 16; ++i) {
      if (_bindingMask & (1u << i))
        gl::glEnableVertexAttribArray(i);
      else if (static_cast<GLint>(i) < maxVertexAttribs)
        gl::glDisableVertexAttribArray(i);
    }
  }
  return true;
}

// Sends the pending states selected by filter to GL and clears their bits. Returns false when the
// vertex layout cannot be applied. Textures come after that step, so their changes then stay
// pending for a later commit.
bool RenderDevice::commitStates(uint32_t filter) {
  veldrin::perfmon::TimelineCounterGuard timed("commitStates");
  const uint32_t mask = filter & _pendingMask;
  if (mask == 0) return true;
  if (mask & PendingBits::Viewport) {
    gl::glViewport(_vpX, _vpY, _vpWidth, _vpHeight);
    _pendingMask &= ~PendingBits::Viewport;
  }
  if (mask & PendingBits::Scissor) {
    gl::glScissor(_scX, _scY, _scWidth, _scHeight);
    _pendingMask &= ~PendingBits::Scissor;
  }
  if ((mask & PendingBits::IndexBuffer) && _newIndexBuf != _curIndexBuf) {
    gl::glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, _newIndexBuf);
    _curIndexBuf = _newIndexBuf;
    _pendingMask &= ~PendingBits::IndexBuffer;
  }
  if (mask & PendingBits::VertexLayout) {
    if (!applyVertexLayout()) return false;
    _curVertLayout = _newVertLayout;
    _pendingMask &= ~PendingBits::VertexLayout;
  }
  if (mask & PendingBits::Textures) {
    for (uint32_t unit = 0; unit < kTextureSlots; ++unit) {
      const TextureSlot& slot = _texSlots[unit];
      RDITexture* tex = slot.texture != 0 ? &_textures.getRef(slot.texture) : nullptr;
      const bool rebind = _boundTextures[unit] != slot.texture;
      // The sampler state is tracked on the texture, not on the unit, so a changed state is
      // applied even when the same texture stays bound.
      const bool resample = tex && tex->samplerState != slot.samplerState;
      if (!rebind && !resample) continue;
      // GL binds to the active unit, and remembering it saves a call when consecutive changes hit
      // the same unit.
      if (_activeUnit != unit) {
        gl::glActiveTexture(GL_TEXTURE0 + unit);
        _activeUnit = unit;
      }
      _boundTextures[unit] = slot.texture;
      if (!tex) {
        // An empty slot does not say which target its last texture used, so all three are cleared.
        gl::glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
        gl::glBindTexture(GL_TEXTURE_3D, 0);
        gl::glBindTexture(GL_TEXTURE_2D, 0);
        continue;
      }
      if (rebind) gl::glBindTexture(tex->type, tex->glObj);
      if (resample) {
        tex->samplerState = slot.samplerState;
        applySamplerState(*tex);
      }
    }
    _pendingMask &= ~PendingBits::Textures;
  }
  return true;
}

// Returns the cache and GL to a known start, for example after other code has changed GL state.
void RenderDevice::resetStates() {
  if (maxVertexAttribs < 0) gl::glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &maxVertexAttribs);
  // The current and new values are made to differ on purpose, so the commit below really binds
  // index buffer 0 instead of taking it as unchanged.
  _curIndexBuf = 1;
  _newIndexBuf = 0;
  _curVertLayout = 1;
  _newVertLayout = 0;
  _bindingShader = 0;
  _bindingLayout = 0;
  _bindingMask = 0;
  _bindingCount = 0;
  for (TextureSlot& slot : _texSlots) slot = TextureSlot();
  forgetTextureBindings();
  for (VertexBufferSlot& slot : _vertBufSlots) slot = VertexBufferSlot();
  for (GLint i = 0; i < maxVertexAttribs; ++i) gl::glDisableVertexAttribArray(i);
  _pendingMask = PendingBits::All;
  // Viewport, scissor and index buffer reach GL here. With layout 0 the vertex layout step returns
  // false, so that bit and the texture bit stay set until a later commit.
  commitStates(PendingBits::All);
}

void RenderDevice::setPolygonOffset(float factor, float units) {
  _polyOffsetFactor = factor;
  _polyOffsetUnits = units;
  // Takes effect at once, not through the pending bits. Two zeros mean no offset, so the feature
  // is switched off.
  if (factor == 0 && units == 0) {
    gl::glDisable(GL_POLYGON_OFFSET_FILL);
  } else {
    gl::glEnable(GL_POLYGON_OFFSET_FILL);
    gl::glPolygonOffset(factor, units);
  }
}

// Draws.

void RenderDevice::clear(uint32_t flags, const float* color, float depth, int32_t stencil) {
  GLbitfield bits = 0;
  if (flags & ClearFlags::Depth) {
    gl::glClearDepth(depth);
    bits |= GL_DEPTH_BUFFER_BIT;
  }
  if (flags & ClearFlags::Color) {
    // A null colour clears to transparent black.
    if (color)
      gl::glClearColor(color[0], color[1], color[2], color[3]);
    else
      gl::glClearColor(0, 0, 0, 0);
    bits |= GL_COLOR_BUFFER_BIT;
  }
  if (flags & ClearFlags::Stencil) {
    gl::glClearStencil(stencil);
    bits |= GL_STENCIL_BUFFER_BIT;
  }
  if (bits == 0) return;
  // glClear is limited by the scissor rectangle, so a pending one must be applied first. Leaving
  // the vertex layout out of the filter lets a clear work with no shader bound.
  commitStates(PendingBits::Viewport | PendingBits::Scissor);
  gl::glClear(bits);
}

void RenderDevice::draw(GLenum primitive, uint32_t firstVertex, uint32_t vertexCount) {
  // Without a shader or layout the draw is dropped silently.
  if (!commitStates()) return;
  gl::glDrawArrays(primitive, static_cast<GLint>(firstVertex), static_cast<GLsizei>(vertexCount));
}

void RenderDevice::drawIndexed(GLenum primitive, uint32_t firstIndex, uint32_t indexCount,
                               uint32_t firstVertex, uint32_t vertexCount) {
  if (!commitStates()) return;
  veldrin::perfmon::TimelineCounterGuard timed("drawIndexed");
  // With an index buffer bound, GL reads the pointer argument as a byte offset. A firstIndex of
  // 300 becomes 600 with 16-bit indices and 1200 otherwise.
  const uintptr_t offset = uintptr_t{firstIndex} * (_indexFormat == GL_UNSIGNED_SHORT ? 2 : 4);
  gl::glDrawRangeElements(primitive, firstVertex, firstVertex + vertexCount,
                          static_cast<GLsizei>(indexCount), _indexFormat,
                          reinterpret_cast<const void*>(offset));
}

// Here indexCount comes before firstIndex, the reverse of drawIndexed. Both are uint32_t, so the
// compiler will not catch a swap.
void RenderDevice::drawIndexedInstanced(GLenum primitive, uint32_t indexCount, uint32_t firstIndex,
                                        uint32_t instanceCount) {
  if (!commitStates()) return;
  const uintptr_t offset = uintptr_t{firstIndex} * (_indexFormat == GL_UNSIGNED_SHORT ? 2 : 4);
  gl::glDrawElementsInstanced(primitive, static_cast<GLsizei>(indexCount), _indexFormat,
                              reinterpret_cast<const void*>(offset),
                              static_cast<GLsizei>(instanceCount));
}

// Queries.

uint32_t RenderDevice::createOcclusionQuery() {
  GLuint query = 0;
  gl::glGenQueries(1, &query);
  return query;
}

void RenderDevice::destroyQuery(uint32_t query) {
  if (query == 0) return;
  gl::glDeleteQueries(1, &query);
}

void RenderDevice::beginQuery(uint32_t query) { gl::glBeginQuery(GL_SAMPLES_PASSED, query); }

// GL allows one active query per target, so ending it needs no id.
void RenderDevice::endQuery(uint32_t) { gl::glEndQuery(GL_SAMPLES_PASSED); }

// Waits until the GPU has finished the query, so asking right after endQuery can stall the caller.
uint32_t RenderDevice::getQueryResult(uint32_t query) {
  GLuint result = 0;
  gl::glGetQueryObjectuiv(query, GL_QUERY_RESULT, &result);
  return result;
}

}  // namespace Kiln3D
