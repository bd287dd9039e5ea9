/*
 * Turns a "Pipeline" XML document into render targets and stages of commands, and owns the GPU
 * render buffers behind those targets. load reads the Setup targets first, because readStage
 * resolves target names to pointers into the target vectors, and makes the buffers last. Those
 * vectors must therefore not grow or be reordered while stages exist. resize keeps targets and
 * stages and remakes just the buffers. The read helpers return an error text, empty on success,
 * which load hands to raiseError to undo everything and log it. Element calls switch stages on and
 * off and give a target a buffer from outside.
 */
#include "kiln3d/pipeline_resource.h"

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "kiln3d/engine_config.h"
#include "kiln3d/engine_log.h"
#include "kiln3d/material_resource.h"
#include "kiln3d/modules.h"
#include "kiln3d/render_device.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/texture_formats.h"
#include "kiln3d/xml_document.h"

namespace Kiln3D {

namespace {

constexpr uint32_t kMaxColorBuffers = 4;

bool SameText(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// An attribute that is neither "true" in some letter case nor, with oneIsTrue, "1" reads as false.
// ClearTarget passes oneIsTrue; the other commands do not, so cached="1" reads as false there.
bool Flag(const XmlNode& node, const char* name, const char* fallback, bool oneIsTrue = false) {
  const std::string value = node.attribute(name, fallback);
  return SameText(value, "true") || (oneIsTrue && value == "1");
}

// strtol reads the leading digits and gives 0 when there are none, so callers passing "" as
// fallback get 0 for a missing attribute.
int32_t Integer(const XmlNode& node, const char* name, const char* fallback) {
  return int32_t(std::strtol(node.attribute(name, fallback).c_str(), nullptr, 10));
}

float Float(const XmlNode& node, const char* name, const char* fallback) {
  return std::strtof(node.attribute(name, fallback).c_str(), nullptr);
}

// Records carry ranges for LOD 0 and 1 only: a higher forced level draws 1.
int32_t ForcedLod(const XmlNode& node, const std::string& pipeline) {
  const int32_t level = Integer(node, "forceLodLevel", "-1");
  // Negative levels pass through unchanged, -1 being the value for a missing attribute. Level 3
  // logs a warning and becomes 1.
  if (level <= 1) return level;
  Modules::log().writeWarning("Pipeline resource '%s': forceLodLevel %d drawn as 1",
                              pipeline.c_str(), static_cast<int>(level));
  return 1;
}

int32_t Order(const XmlNode& node) {
  const std::string order = node.attribute("order", "");
  if (SameText(order, "FRONT_TO_BACK")) return 1;
  if (SameText(order, "BACK_TO_FRONT")) return 2;
  if (SameText(order, "STATE")) return 3;
  // A missing or unknown order reads as 0 and raises no error.
  return 0;
}

// The helpers from here on each fill one member of a parameter. A command's parameters are found
// by position, so code that reads them must use the member that readStage filled at that index.
PipelineCommandParam Text(const std::string& text) {
  PipelineCommandParam p;
  p.text = text;
  return p;
}
PipelineCommandParam Int(int32_t value) {
  PipelineCommandParam p;
  p.i = value;
  return p;
}
PipelineCommandParam Real(float value) {
  PipelineCommandParam p;
  p.f = value;
  return p;
}
PipelineCommandParam Bool(bool value) {
  PipelineCommandParam p;
  p.b = value;
  return p;
}
// An empty name is refused (and logged) by the resource manager: no
// resource.
PipelineCommandParam MaterialParam(const std::string& name) {
  PipelineCommandParam p;
  ResourceManager& resources = Modules::resMan();
  // The material is registered first and then looked up by name; the result of the lookup, not of
  // the call that adds it, decides what the parameter holds.
  resources.addResource(MaterialResource::kType, name, 0, false);
  p.resource.reset(resources.findResource(MaterialResource::kType, name));
  return p;
}

// Name[Index]; false when the value cannot be split.
bool SplitAlias(const std::string& value, RenderTargetAlias& alias) {
  // "GBUF[2]" gives targetName "GBUF" and bufferIndex 2. On false the alias is left untouched;
  // text after the closing bracket is ignored, and empty brackets give index 0.
  if (value.empty() || value.size() >= 256) return false;
  const size_t open = value.find('[');
  if (open == std::string::npos) return false;
  const size_t close = value.find(']', open + 1);
  if (close == std::string::npos) return false;
  alias.targetName = value.substr(0, open);
  alias.bufferIndex =
      int32_t(std::strtol(value.substr(open + 1, close - open - 1).c_str(), nullptr, 10));
  return true;
}

// Single precision, nearest, ties to even.
uint32_t Scaled(uint32_t size, int32_t base, float scale) {
  float pixels = std::nearbyint(float(size) * scale);
  // A size of 0 means "follow the base size": size 0, base 320 and scale 0.5 give 160, while size
  // 512 at the same scale gives 256 whatever the base is.
  if (pixels == 0) pixels = std::nearbyint(float(base) * scale);
  // Written as a negated test so that NaN also ends here, along with negative results.
  if (!(pixels > 0)) return 0;
  // 4294967040 is the largest float below 2^32; converting a float of 2^32 or more to uint32_t
  // would be undefined, so larger results stop there.
  return pixels >= 4294967040.0f ? 0xFFFFFF00u : uint32_t(pixels);
}

}  // namespace

PipelineResource::PipelineResource(const std::string& name, int32_t flags)
    : Resource(kType, name, flags) {
  initDefault();
}

// A virtual call in a destructor runs this class's version, so the buffers are freed while the
// target list still exists.
PipelineResource::~PipelineResource() { release(); }

Resource* PipelineResource::factoryFunc(const std::string& name, int32_t flags) {
  return new PipelineResource(name, flags);
}

void PipelineResource::initDefault() {
  _baseWidth = 320;
  _baseHeight = 240;
}

void PipelineResource::release() {
  // Must come before the targets are cleared, since they hold the only handles this class has to
  // its buffers.
  releaseRenderBuffers();
  _renderTargets.clear();
  _globalRenderTargets.clear();
  _stages.clear();
}

bool PipelineResource::raiseError(const std::string& message) {
  // Drops what was read so far, buffers included, and puts the base size back to 320 by 240.
  // Returning false lets load fail in one statement.
  release();
  initDefault();
  Modules::log().writeError("Pipeline resource '%s': %s", _name.c_str(), message.c_str());
  return false;
}

std::string PipelineResource::readRenderTarget(const XmlNode& node) {
  RenderTarget target;
  target.id = node.attribute("id", "");
  std::string depthAlias;
  bool borrowsDepth = false;
  // depthBuf wins when both attributes are present. Without it depthBufAlias is required, and it
  // holds a bare target name with no index in brackets.
  if (node.hasAttribute("depthBuf")) {
    target.hasDepthBuffer = SameText(node.attribute("depthBuf", ""), "true");
  } else {
    if (!node.hasAttribute("depthBufAlias")) return "Missing RenderTarget attribute 'depthBuf'";
    depthAlias = node.attribute("depthBufAlias", "");
    borrowsDepth = true;
    target.hasDepthBuffer = true;
  }
  if (!node.hasAttribute("numColBufs")) return "Missing RenderTarget attribute 'numColBufs'";
  const std::string numColBufs = node.attribute("numColBufs", "");
  const long count = std::strtol(numColBufs.c_str(), nullptr, 10);
  // The device takes at most four; a larger count is refused when the
  // buffer is made, without reading thousands of attributes first.
  target.numColBufs = count < 0                        ? 0
                      : count > long(kMaxColorBuffers) ? kMaxColorBuffers + 1
                                                       : uint32_t(count);
  for (uint32_t n = 0; n < std::min(target.numColBufs, kMaxColorBuffers); ++n) {
    RenderTargetAlias alias;
    const std::string key = "colBuf" + std::to_string(n);
    RenderTargetAlias parsed;
    if (SplitAlias(node.attribute(key.c_str(), ""), parsed)) alias = parsed;
    // Pushed even when colBufN is absent or cannot be split, so that entry n stays colour buffer
    // n. The depth entry, if there is one, comes after the colours.
    target.aliases.push_back(alias);
  }
  if (target.hasDepthBuffer) {
    RenderTargetAlias alias;
    if (borrowsDepth) alias = {depthAlias, 32};
    target.aliases.push_back(alias);
  }
  const std::string format = node.attribute("format", "RGBA8");
  if (SameText(format, "RGBA8"))
    target.format = TextureFormats::BGRA8;
  else if (SameText(format, "RGBA16F"))
    target.format = TextureFormats::RGBA16F;
  else if (SameText(format, "RGBA32F"))
    target.format = TextureFormats::RGBA32F;
  else
    return "Unknown RenderTarget format";
  // maxSamples is a ceiling on the configured count: 8 with a sampleCount of 4 gives 4, and a
  // missing attribute asks for 0. The result is stored, so a later change of the option does not
  // reach this target through resize.
  target.samples = std::min(Integer(node, "maxSamples", "0"), Modules::config().sampleCount);
  // Negative sizes become 0, which Scaled treats as following the base size.
  target.width = uint32_t(std::max(Integer(node, "width", "0"), 0));
  target.height = uint32_t(std::max(Integer(node, "height", "0"), 0));
  target.scale = Float(node, "scale", "1");
  target.mipLevels = Integer(node, "mipLevels", "0");
  // Added only after the checks above have passed, so a refused target never enters the list.
  _renderTargets.push_back(std::move(target));
  return "";
}

std::string PipelineResource::readStage(const XmlNode& node) {
  auto stage = std::make_shared<PipelineStage>();
  stage->id = node.attribute("id", "");
  const std::string enabled = node.attribute("enabled", "true");
  // Stages are on unless told otherwise: only "false" in any letter case or "0" turns one off, so
  // "no" leaves it on.
  stage->enabled = !(SameText(enabled, "false") || enabled == "0");
  const std::string link = node.attribute("link", "");
  if (!link.empty()) stage->linkedMaterial = MaterialParam(link).resource;
  stage->profileLabel = "render stage ";
  for (char c : stage->id) stage->profileLabel += char(std::tolower(static_cast<unsigned char>(c)));

  // A null name walks the children of every kind, which keeps the commands in document order.
  for (XmlNode child = node.firstChild(nullptr); !child.isNull();
       child = child.nextSibling(nullptr)) {
    const std::string name = child.name();
    PipelineCommand command;
    auto& p = command.params;
    if (name == "SwitchTarget") {
      command.kind = PipelineCommands::SwitchTarget;
      const std::string target = child.attribute("target", "");
      PipelineCommandParam param;
      // An absent or empty target is accepted and sets no pointer, while a name that is given must
      // exist or the whole load fails.
      if (!target.empty()) {
        param.target = lookupRenderTarget(target);
        if (!param.target) return "Reference to undefined render target in SwitchTarget";
      }
      p.push_back(std::move(param));
    } else if (name == "BindBuffer") {
      command.kind = PipelineCommands::BindBuffer;
      PipelineCommandParam source;
      source.target = lookupRenderTarget(child.attribute("sourceRT", ""));
      if (!source.target) return "Reference to undefined render target in BindBuffer";
      p.push_back(std::move(source));
      p.push_back(Text(child.attribute("sampler", "")));
      p.push_back(Int(Integer(child, "bufIndex", "")));
      p.push_back(Int(0));
    } else if (name == "UnbindBuffers") {
      command.kind = PipelineCommands::UnbindBuffers;
    } else if (name == "ClearTarget") {
      command.kind = PipelineCommands::ClearTarget;
      // Positions: 0 depth, 1 to 4 the colour buffers, 5 to 8 the clear colour, 9 stencil. So
      // col_G is found at 6, and a stencil value of -1 means the attribute was missing.
      p.push_back(Bool(Flag(child, "depthBuf", "false", true)));
      for (const char* buffer : {"colBuf0", "colBuf1", "colBuf2", "colBuf3"})
        p.push_back(Bool(Flag(child, buffer, "false", true)));
      for (const char* channel : {"col_R", "col_G", "col_B", "col_A"})
        p.push_back(Real(Float(child, channel, "0")));
      p.push_back(Int(Integer(child, "stencilBuf", "-1")));
    } else if (name == "DrawGeometry") {
      command.kind = PipelineCommands::DrawGeometry;
      // The first six positions (context, order, 0, range start, range end, LOD) match those of
      // DrawSelected below; keep the two in step. cached follows as the seventh.
      p.push_back(Text(child.attribute("context", "")));
      p.push_back(Int(Order(child)));
      p.push_back(Int(0));
      p.push_back(Real(Float(child, "frustum_start", "0.0")));
      p.push_back(Real(Float(child, "frustum_end", "1.0")));
      p.push_back(Int(ForcedLod(child, getName())));
      p.push_back(Bool(Flag(child, "cached", "true")));
    } else if (name == "DrawOverlays") {
      command.kind = PipelineCommands::DrawOverlays;
      p.push_back(Text(child.attribute("context", "")));
    } else if (name == "DrawQuad") {
      command.kind = PipelineCommands::DrawQuad;
      p.push_back(MaterialParam(child.attribute("material", "")));
      p.push_back(Text(child.attribute("context", "")));
    } else if (name == "DoForwardLightLoop") {
      command.kind = PipelineCommands::DoForwardLightLoop;
      p.push_back(Text(child.attribute("suffix", "FORWARD")));
      p.push_back(Bool(Flag(child, "noShadows", "false")));
      p.push_back(Int(Order(child)));
      p.push_back(Bool(Flag(child, "selectedOnly", "false")));
      p.push_back(Int(ForcedLod(child, getName())));
    } else if (name == "DoDeferredLightLoop") {
      command.kind = PipelineCommands::DoDeferredLightLoop;
      p.push_back(Bool(Flag(child, "noShadows", "false")));
      p.push_back(MaterialParam(child.attribute("material", "")));
    } else if (name == "SetUniform") {
      command.kind = PipelineCommands::SetUniform;
      p.push_back(MaterialParam(child.attribute("material", "")));
      p.push_back(Text(child.attribute("uniform", "")));
      // The four values follow material and uniform name, so a to d sit at positions 2 to 5, each
      // 0 when missing.
      for (const char* v : {"a", "b", "c", "d"}) p.push_back(Real(Float(child, v, "0")));
    } else if (name == "BuildMipmaps") {
      command.kind = PipelineCommands::BuildMipmaps;
      PipelineCommandParam target;
      target.target = lookupRenderTarget(child.attribute("rt", ""));
      if (!target.target) return "Reference to undefined render target in BuildMipmaps";
      p.push_back(std::move(target));
      p.push_back(Int(Integer(child, "index", "")));
    } else if (name == "DrawProjections") {
      command.kind = PipelineCommands::DrawProjections;
      p.push_back(Text(child.attribute("context", "")));
      p.push_back(Int(Integer(child, "userFlags", "0")));
    } else if (name == "DrawSelected") {
      command.kind = PipelineCommands::DrawSelected;
      p.push_back(Text(child.attribute("context", "")));
      p.push_back(Int(Order(child)));
      p.push_back(Int(0));
      // DrawSelected reads no frustum attributes; its range is fixed at 0 to 1, the same as
      // DrawGeometry's defaults.
      p.push_back(Real(0));
      p.push_back(Real(1));
      p.push_back(Int(ForcedLod(child, getName())));
    } else {
      // Unknown elements are skipped before the push below, so they leave no empty command and do
      // not fail the load.
      continue;
    }
    stage->commands.push_back(std::move(command));
  }
  // Reached only when every command was read; after an early return the shared pointer frees the
  // unfinished stage.
  _stages.push_back(std::move(stage));
  return "";
}

bool PipelineResource::load(const char* data, int32_t size) {
  if (!Resource::load(data, size)) return false;
  XmlDocument doc;
  doc.parse(data, size);
  const XmlNode root = doc.root();
  if (root.isNull()) return raiseError("XML parsing error");
  if (root.name() != "Pipeline") return raiseError("Not a pipeline resource file");
  _pipelineName = root.attribute("name", "");

  const XmlNode setup = root.firstChild("Setup");
  if (!setup.isNull()) {
    for (XmlNode rt = setup.firstChild("RenderTarget"); !rt.isNull();
         rt = rt.nextSibling("RenderTarget")) {
      const std::string error = readRenderTarget(rt);
      if (!error.empty()) return raiseError(error);
    }
    for (XmlNode rt = setup.firstChild("GlobalRenderTarget"); !rt.isNull();
         rt = rt.nextSibling("GlobalRenderTarget")) {
      // A global target carries just its id. No buffer is created or destroyed for it here; its
      // handle arrives through setElemParamStr.
      RenderTarget target;
      target.id = rt.attribute("id", "");
      _globalRenderTargets.push_back(std::move(target));
    }
  }
  const XmlNode queue = root.firstChild("CommandQueue");
  if (!queue.isNull()) {
    for (XmlNode stage = queue.firstChild("Stage"); !stage.isNull();
         stage = stage.nextSibling("Stage")) {
      const std::string error = readStage(stage);
      if (!error.empty())
        return raiseError("Error in stage '" + stage.attribute("id", "") + "': " + error);
    }
  }
  // Left until the document has been read in full, so a bad stage costs no GPU work. If a later
  // target fails, raiseError frees the buffers already made.
  if (!createRenderBuffers()) return raiseError("Failed to create render target");
  return true;
}

RenderTarget* PipelineResource::lookupRenderTarget(const std::string& name) {
  // The match is case-sensitive and the first one wins, so a target of this pipeline hides a
  // global one with the same id. The pointer holds until the vectors change.
  if (name.empty()) return nullptr;
  for (RenderTarget& target : _renderTargets)
    if (target.id == name) return &target;
  for (RenderTarget& target : _globalRenderTargets)
    if (target.id == name) return &target;
  return nullptr;
}

bool PipelineResource::createRenderBuffers() {
  RenderDevice& device = Modules::renderDevice();
  for (size_t i = 0; i < _renderTargets.size(); ++i) {
    RenderTarget& target = _renderTargets[i];
    std::vector<RenderBufferAttachment> buffers;
    for (const RenderTargetAlias& alias : target.aliases) {
      RenderBufferAttachment entry;
      if (alias.bufferIndex != -1) {
        // Only earlier targets are searched, because their buffers already exist in this pass. A
        // target that borrows from another must therefore come after it in the document; a name
        // not found leaves the entry at its default.
        for (size_t j = 0; j < i; ++j) {
          if (_renderTargets[j].id != alias.targetName) continue;
          entry = {_renderTargets[j].renderBuffer, alias.bufferIndex};
          break;
        }
      }
      // Pushed with or without a match, since the device receives the entries by position.
      buffers.push_back(entry);
    }
    // The device's list always ends with the depth entry.
    if (!target.hasDepthBuffer) buffers.emplace_back();
    target.renderBuffer = device.createRenderBufferWithAttachments(
        Scaled(target.width, _baseWidth, target.scale),
        Scaled(target.height, _baseHeight, target.scale), int32_t(target.format),
        target.hasDepthBuffer, target.numColBufs, uint32_t(std::max(target.samples, 0)),
        uint32_t(std::max(target.mipLevels, 0)), false, buffers);
    // Buffers of earlier targets stay in place; load frees them through raiseError, while after a
    // failed resize they remain until the next release.
    if (target.renderBuffer == 0) return false;
  }
  return true;
}

void PipelineResource::releaseRenderBuffers() {
  for (RenderTarget& target : _renderTargets) {
    if (target.renderBuffer == 0) continue;
    Modules::renderDevice().destroyRenderBuffer(target.renderBuffer);
    // Zeroing the handle makes a second call harmless, as when the destructor follows a failed
    // load. The render device must still exist while any handle is not 0.
    target.renderBuffer = 0;
  }
}

bool PipelineResource::resize(int32_t width, int32_t height) {
  _baseWidth = width;
  _baseHeight = height;
  // The RenderTarget objects stay where they are and only their handles change, so pointers held
  // by stage commands remain valid. With resize(1920, 1080) an unsized target of scale 0.5 becomes
  // 960 by 540.
  releaseRenderBuffers();
  if (createRenderBuffers()) return true;
  // Drawing would silently go to the back buffer: say so.
  Modules::log().writeError("Pipeline resource '%s': Failed to create render target",
                            _name.c_str());
  return false;
}

bool PipelineResource::getRenderTargetData(const std::string& name, int32_t bufferIndex,
                                           int32_t* width, int32_t* height, int32_t* components,
                                           float* data, uint64_t dataSize) {
  uint32_t buffer = 0;
  // An empty name asks the device for buffer 0, whereas an unknown name is an error and returns
  // false.
  if (!name.empty()) {
    const RenderTarget* target = lookupRenderTarget(name);
    if (!target) return false;
    buffer = target->renderBuffer;
  }
  return Modules::renderDevice().getRenderBufferData(buffer, bufferIndex, width, height, components,
                                                     data, dataSize);
}

int32_t PipelineResource::getElemCount(int32_t elem) {
  if (elem == PipelineElems::StageElem) return int32_t(_stages.size());
  return Resource::getElemCount(elem);
}

int32_t PipelineResource::getElemParamI(int32_t elem, int32_t elemIdx, int32_t param) {
  if (elem == PipelineElems::StageElem && param == PipelineElems::StageActivationI &&
      elemIdx >= 0 && size_t(elemIdx) < _stages.size())
    return _stages[size_t(elemIdx)]->enabled ? 1 : 0;
  return Resource::getElemParamI(elem, elemIdx, param);
}

void PipelineResource::setElemParamI(int32_t elem, int32_t elemIdx, int32_t param, int32_t value) {
  if (elem == PipelineElems::StageElem && param == PipelineElems::StageActivationI &&
      elemIdx >= 0 && size_t(elemIdx) < _stages.size()) {
    _stages[size_t(elemIdx)]->enabled = value != 0;
    return;
  }
  Resource::setElemParamI(elem, elemIdx, param, value);
}

std::string PipelineResource::getElemParamStr(int32_t elem, int32_t elemIdx, int32_t param) {
  if (elem == PipelineElems::StageElem && param == PipelineElems::StageNameStr && elemIdx >= 0 &&
      size_t(elemIdx) < _stages.size())
    return _stages[size_t(elemIdx)]->id;
  return Resource::getElemParamStr(elem, elemIdx, param);
}

void PipelineResource::setElemParamStr(int32_t elem, int32_t, int32_t param,
                                       const std::string& value) {
  // The arguments swap their usual roles: value is the target's name and param its new buffer
  // handle. Other elements and unknown names are ignored without a message.
  if (elem != PipelineElems::RenderBufferByName) return;
  if (RenderTarget* target = lookupRenderTarget(value)) target->renderBuffer = uint32_t(param);
}

}  // namespace Kiln3D
