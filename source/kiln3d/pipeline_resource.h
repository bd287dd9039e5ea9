#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kiln3d/counted_resource_ref.h"
#include "kiln3d/resource.h"

namespace Kiln3D {

class XmlNode;

struct RenderTargetAlias {
  std::string targetName;    // empty: the target's own buffer
  int32_t bufferIndex = -1;  // 32: the lender's depth buffer
};

struct RenderTarget {
  std::string id;
  uint32_t numColBufs = 0;
  uint32_t format = 0;
  uint32_t width = 0, height = 0;
  int32_t samples = 0;
  float scale = 1;
  bool hasDepthBuffer = false;
  int32_t mipLevels = 0;
  uint32_t renderBuffer = 0;
  // One per colour buffer, then one for the depth buffer when there is one.
  std::vector<RenderTargetAlias> aliases;
};

struct PipelineCommandParam {
  float f = 0;
  int32_t i = 0;
  bool b = false;
  RenderTarget* target = nullptr;  // into the pipeline's own lists
  std::string text;
  CountedResourceRef<Resource> resource;
};

namespace PipelineCommands {
enum : int32_t {
  SwitchTarget = 0,
  BindBuffer,
  UnbindBuffers,
  ClearTarget,
  DrawGeometry,
  DrawOverlays,
  DrawQuad,
  DoForwardLightLoop,
  DoDeferredLightLoop,
  SetUniform,
  BuildMipmaps,
  DrawProjections,
  DrawSelected
};
}

struct PipelineCommand {
  int32_t kind = 0;
  std::vector<PipelineCommandParam> params;
};

struct PipelineStage {
  std::string id;
  std::string profileLabel;
  CountedResourceRef<Resource> linkedMaterial;
  std::vector<PipelineCommand> commands;
  bool enabled = true;
};

namespace PipelineElems {
constexpr int32_t StageElem = 900;
constexpr int32_t StageNameStr = 901;
constexpr int32_t StageActivationI = 902;
constexpr int32_t RenderBufferByName = 903;
}  // namespace PipelineElems

// How a frame is drawn: render targets made on the device, then stages of
// commands, from an XML file.
class PipelineResource : public Resource {
 public:
  static constexpr int32_t kType = 9;

  PipelineResource(const std::string& name, int32_t flags);
  ~PipelineResource() override;

  static Resource* factoryFunc(const std::string& name, int32_t flags);

  void initDefault() override;
  void release() override;
  bool load(const char* data, int32_t size) override;
  int32_t getElemCount(int32_t elem) override;
  int32_t getElemParamI(int32_t elem, int32_t elemIdx, int32_t param) override;
  void setElemParamI(int32_t elem, int32_t elemIdx, int32_t param, int32_t value) override;
  std::string getElemParamStr(int32_t elem, int32_t elemIdx, int32_t param) override;
  // Element 903: param carries a render buffer handle, value a target name.
  void setElemParamStr(int32_t elem, int32_t elemIdx, int32_t param,
                       const std::string& value) override;

  RenderTarget* lookupRenderTarget(const std::string& name);
  bool createRenderBuffers();
  void releaseRenderBuffers();
  // A target that cannot be made is logged; the rest stay without buffers.
  bool resize(int32_t width, int32_t height);
  bool getRenderTargetData(const std::string& name, int32_t bufferIndex, int32_t* width,
                           int32_t* height, int32_t* components, float* data, uint64_t dataSize);

  const std::vector<RenderTarget>& renderTargets() const { return _renderTargets; }
  const std::vector<RenderTarget>& globalRenderTargets() const { return _globalRenderTargets; }
  const std::vector<std::shared_ptr<PipelineStage>>& stages() const { return _stages; }
  const std::string& pipelineName() const { return _pipelineName; }
  int32_t baseWidth() const { return _baseWidth; }
  int32_t baseHeight() const { return _baseHeight; }

 private:
  bool raiseError(const std::string& message);
  // "" when read, else the failure text.
  std::string readRenderTarget(const XmlNode& node);
  std::string readStage(const XmlNode& node);

  std::vector<RenderTarget> _renderTargets;
  std::vector<RenderTarget> _globalRenderTargets;
  std::vector<std::shared_ptr<PipelineStage>> _stages;
  int32_t _baseWidth = 320;
  int32_t _baseHeight = 240;
  std::string _pipelineName;
};

}  // namespace Kiln3D
