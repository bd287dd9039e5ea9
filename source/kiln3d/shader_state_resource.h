/*
 * Holds parsed render state as plain integers, flags and floats behind read-only getters. load
 * fills the fields from text, and initDefault gives them their starting values, also after a parse
 * error. The integer codes are those of the keyword tables beside load, so code that reads them
 * depends on that numbering.
 */
#pragma once

#include <cstdint>
#include <string>

#include "kiln3d/resource.h"

namespace Kiln3D {

// The fixed-function state that goes with a shader in one material context,
// from a text of "key = value;" statements.
class ShaderStateResource : public Resource {
 public:
  static constexpr int32_t kType = 13;

  ShaderStateResource(const std::string& name, int32_t flags);

  static Resource* factoryFunc(const std::string& name, int32_t flags);

  Resource* clone() override;
  void initDefault() override;
  void release() override;
  bool load(const char* data, int32_t size) override;

  int32_t getBlendMode() const { return _blendMode; }
  int32_t getDepthFunc() const { return _depthFunc; }
  int32_t getCullMode() const { return _cullMode; }
  // 0 until a StencilOp statement is loaded, then 1 to 6.
  int32_t getStencilOp() const { return _stencilOp; }
  int32_t getStencilFunc() const { return _stencilFunc; }
  int32_t getStencilRef() const { return _stencilRef; }
  bool getDepthTest() const { return _depthTest; }
  bool getDepthWrite() const { return _depthWrite; }
  bool getAlphaToCoverage() const { return _alphaToCoverage; }
  // Bit 1 is R, 2 is G, 4 is B and 8 is A.
  uint32_t getColorWriteMask() const { return _colorWriteMask; }
  bool getPolyOffsetEnabled() const { return _polyOffsetEnabled; }
  float getPolyOffsetX() const { return _polyOffsetX; }
  float getPolyOffsetY() const { return _polyOffsetY; }

 private:
  bool raiseError(const char* message, int line);

  // None of these has an initialiser: a new field also needs a line in initDefault.
  int32_t _blendMode;
  int32_t _depthFunc;
  int32_t _cullMode;
  int32_t _stencilOp;
  int32_t _stencilFunc;
  int32_t _stencilRef;
  bool _depthTest;
  bool _depthWrite;
  bool _alphaToCoverage;
  uint32_t _colorWriteMask;
  bool _polyOffsetEnabled;
  float _polyOffsetX;
  float _polyOffsetY;
};

}  // namespace Kiln3D
