/*
 * Owns the engine's single instances of log, configuration, resources, statistics, scene, device
 * and renderer, held as static pointers. Control runs from initCore, which needs no graphics
 * device, through init, which adds the device and renderer and registers resource types, to
 * release, which takes it all down in dependency order. This is also where node types are tied to
 * their parse, factory and draw functions. Errors go through one shared flag and text: setError
 * raises the flag, getError reads and clears it.
 */
#include "kiln3d/modules.h"

#include <string>

#include "kiln3d/animated_light_node.h"
#include "kiln3d/animation_resource.h"
#include "kiln3d/camera_node.h"
#include "kiln3d/code_resource.h"
#include "kiln3d/cubemitter_node.h"
#include "kiln3d/cubemitter_resource.h"
#include "kiln3d/debug_shapes_node.h"
#include "kiln3d/engine_config.h"
#include "kiln3d/engine_log.h"
#include "kiln3d/font_resource.h"
#include "kiln3d/geometry_resource.h"
#include "kiln3d/hud_nodes.h"
#include "kiln3d/instance_geometry_resource.h"
#include "kiln3d/instance_node.h"
#include "kiln3d/joint_node.h"
#include "kiln3d/light_node.h"
#include "kiln3d/material_resource.h"
#include "kiln3d/mesh_node.h"
#include "kiln3d/model_node.h"
#include "kiln3d/particle_effect_resource.h"
#include "kiln3d/pipeline_resource.h"
#include "kiln3d/projector_node.h"
#include "kiln3d/render_device.h"
#include "kiln3d/renderer.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/scene_graph_resource.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/scene_node.h"
#include "kiln3d/shader_resource.h"
#include "kiln3d/shader_state_resource.h"
#include "kiln3d/stat_manager.h"
#include "kiln3d/texture_resource.h"
#include "kiln3d/voxel_geometry_resource.h"
#include "kiln3d/voxel_mesh_node.h"
#include "kiln3d/voxel_model_node.h"

namespace Kiln3D {

// Null means not created. initCore and init fill only null pointers and release sets them back to
// null, so the modules can be built again afterwards.
EngineLog* Modules::_engineLog = nullptr;
EngineConfig* Modules::_engineConfig = nullptr;
ResourceManager* Modules::_resourceManager = nullptr;
StatManager* Modules::_statManager = nullptr;
RenderDevice* Modules::_renderDevice = nullptr;
Renderer* Modules::_renderer = nullptr;
SceneManager* Modules::_sceneManager = nullptr;
// Independent of the modules' lifetime: it can be raised before initCore, and release leaves it as
// it is.
bool Modules::_errorFlag = false;

namespace {

// One text for the process, reused by every setError.
std::string& ErrorText() {
  // Built on first use, so an error raised during static initialization of another source file
  // still finds a constructed string.
  static std::string text;
  return text;
}

}  // namespace

void Modules::initCore() {
  // Each module is tested on its own, so a repeated call creates nothing twice. init relies on
  // this and calls initCore first in any case.
  if (!_engineLog) _engineLog = new EngineLog();
  if (!_engineConfig) _engineConfig = new EngineConfig();
  if (!_resourceManager) _resourceManager = new ResourceManager();
  if (!_statManager) _statManager = new StatManager();
  // Made before any node type registers; its scenes start with Group.
  if (!_sceneManager) {
    _sceneManager = new SceneManager();
    _sceneManager->registerType(SceneNodeTypes::Group, "Group", GroupNode::parsingFunc,
                                GroupNode::factoryFunc, nullptr, nullptr);
    // A model has no draw function: its meshes produce the draw records.
    _sceneManager->registerType(SceneNodeTypes::Model, "Model", ModelNode::parsingFunc,
                                ModelNode::factoryFunc, nullptr, nullptr);
    // After the parse and factory functions come the one for single draws and the one for
    // instanced draws. Meshes have only the first, voxel meshes have both.
    _sceneManager->registerType(SceneNodeTypes::Mesh, "Mesh", MeshNode::parsingFunc,
                                MeshNode::factoryFunc, MeshNode::describeDraw, nullptr);
    _sceneManager->registerType(SceneNodeTypes::Joint, "Joint", JointNode::parsingFunc,
                                JointNode::factoryFunc, nullptr, nullptr);
    _sceneManager->registerType(SceneNodeTypes::Light, "Light", LightNode::parsingFunc,
                                LightNode::factoryFunc, nullptr, nullptr);
    _sceneManager->registerType(SceneNodeTypes::Camera, "Camera", CameraNode::parsingFunc,
                                CameraNode::factoryFunc, nullptr, nullptr);
    _sceneManager->registerType(SceneNodeTypes::VoxelModel, "VoxelModel",
                                VoxelModelNode::parsingFunc, VoxelModelNode::factoryFunc, nullptr,
                                nullptr);
    _sceneManager->registerType(SceneNodeTypes::VoxelMesh, "VoxelMesh", VoxelMeshNode::parsingFunc,
                                VoxelMeshNode::factoryFunc, VoxelMeshNode::describeDraw,
                                VoxelMeshNode::describeInstance);
    // The HUD types have no parse function, so they are made from templates built in code, not
    // from attributes. All three share HudRectNode's draw function, and the two rectangles differ
    // in their factory.
    _sceneManager->registerType(SceneNodeTypes::HudScreenspaceRect, "HudScreenspaceRect", nullptr,
                                HudRectNode::screenspaceFactory, HudRectNode::describeDraw,
                                nullptr);
    _sceneManager->registerType(SceneNodeTypes::HudWorldspaceRect, "HudWorldspaceRect", nullptr,
                                HudRectNode::worldspaceFactory, HudRectNode::describeDraw, nullptr);
    _sceneManager->registerType(SceneNodeTypes::HudText, "HudText", nullptr,
                                HudTextNode::factoryFunc, HudRectNode::describeDraw, nullptr);
    _sceneManager->registerType(SceneNodeTypes::Instance, "InstanceNode", InstanceNode::parsingFunc,
                                InstanceNode::factoryFunc, nullptr, nullptr);
    // This type and the fallback type below are registered for drawing alone: with neither parse
    // nor factory function, the registry cannot create them. One draws by instancing, the other
    // through single draws.
    _sceneManager->registerType(SceneNodeTypes::InstanceWithInstancing,
                                "InstanceNodeWithInstancing", nullptr, nullptr, nullptr,
                                InstanceNodeWithInstancing::describeInstance);
    _sceneManager->registerType(SceneNodeTypes::InstanceWithFallback, "InstanceNodeWithFallback",
                                nullptr, nullptr, InstanceNodeWithFallback::describeDraw, nullptr);
    _sceneManager->registerType(SceneNodeTypes::ProjectorNode, "ProjectorNode",
                                ProjectorNode::parsingFunc, ProjectorNode::factoryFunc, nullptr,
                                nullptr);
    _sceneManager->registerType(SceneNodeTypes::VoxelJointNode, "VoxelJointNode",
                                VoxelJointNode::parsingFunc, VoxelJointNode::factoryFunc, nullptr,
                                nullptr);
    _sceneManager->registerType(SceneNodeTypes::Cubemitter, "Cubemitter",
                                CubemitterNode::parsingFunc, CubemitterNode::factoryFunc, nullptr,
                                nullptr);
    _sceneManager->registerType(SceneNodeTypes::AnimatedLight, "AnimatedLight",
                                AnimatedLightNode::parsingFunc, AnimatedLightNode::factoryFunc,
                                nullptr, nullptr);
    _sceneManager->registerType(SceneNodeTypes::DebugShapes, "DebugShapes",
                                DebugShapesNode::parsingFunc, DebugShapesNode::factoryFunc, nullptr,
                                nullptr);
    // Like the two instance variants, registered only for its draw function; DebugShapes itself is
    // the type that can be parsed and created.
    _sceneManager->registerType(SceneNodeTypes::DebugShapesRenderable, "DebugShapesRenderable",
                                nullptr, nullptr, DebugShapesNodeRenderable::describeDraw, nullptr);
    // Gives the scene manager a way to a scene graph's root template without knowing the resource
    // class. Any other resource type yields null.
    _sceneManager->setSceneGraphRoot([](Resource& resource) -> const SceneNodeTpl* {
      const auto* sceneGraph = dynamic_cast<const SceneGraphResource*>(&resource);
      return sceneGraph ? sceneGraph->getRootNode() : nullptr;
    });
    // The pointer leads into the camera node and is good only while that node lives; nodes that
    // are not cameras yield null.
    _sceneManager->setCameraFrustum([](const SceneNode& node) -> const Frustum* {
      const auto* camera = dynamic_cast<const CameraNode*>(&node);
      return camera ? &camera->getFrustum() : nullptr;
    });
  }
}

bool Modules::init(int glMajor, int glMinor, bool multisampledBackBuffer, bool glLogging) {
  initCore();
  if (!_renderDevice) _renderDevice = new RenderDevice();
  // The renderer is built on a reference to the device, so the device has to exist first and be
  // deleted last.
  if (!_renderer) _renderer = new Renderer(*_renderDevice);
  _statManager->setDeviceStatsSource(_renderDevice);
  OptionHooks hooks;
  // The hooks capture nothing and read the static pointers when they run. They see whichever
  // modules exist at that moment, so they may run only while the renderer, device and scene
  // manager are alive.
  hooks.shadowsSupported = [] {
    RendererCaps caps;
    _renderer->getCapabilities(&caps, nullptr);
    return caps.shadows;
  };
  hooks.multisampledRenderTargets = [] { return _renderDevice->caps().rtMultisampling; };
  hooks.refileNodes = [] { _sceneManager->refreshAllFiled(); };
  hooks.reallocateShadowMaps = [] { _renderer->reallocateShadowBuffer(); };
  _engineConfig->setHooks(hooks);
  // On failure the modules created so far stay in place until release, but no resource types or
  // default textures have been added.
  if (!_renderer->init(glMajor, glMinor, multisampledBackBuffer, glLogging)) return false;
  // The texture type must be known before the default textures are added on the next line.
  registerResourceTypes();
  TextureResource::addDefaultTextures();
  return true;
}

void Modules::registerResourceTypes() {
  // Needs the resource manager from initCore and does not test for it. Null marks a type without
  // start or release work, which leaves just its factory.
  _resourceManager->registerType(SceneGraphResource::kType, "SceneGraph", nullptr, nullptr,
                                 SceneGraphResource::factoryFunc);
  // Geometry, voxel geometry and textures are the types that bring their own initialization and
  // release functions.
  _resourceManager->registerType(GeometryResource::kType, "Geometry",
                                 GeometryResource::initializationFunc,
                                 GeometryResource::releaseFunc, GeometryResource::factoryFunc);
  _resourceManager->registerType(
      VoxelGeometryResource::kType, "VoxelGeometry", VoxelGeometryResource::initializationFunc,
      VoxelGeometryResource::releaseFunc, VoxelGeometryResource::factoryFunc);
  // Its start and release have nothing to do.
  _resourceManager->registerType(InstanceNodeGeometryResource::kType, "InstanceNodeGeometry",
                                 nullptr, nullptr, InstanceNodeGeometryResource::factoryFunc);
  _resourceManager->registerType(AnimationResource::kType, "Animation", nullptr, nullptr,
                                 AnimationResource::factoryFunc);
  _resourceManager->registerType(MaterialResource::kType, "Material", nullptr, nullptr,
                                 MaterialResource::factoryFunc);
  _resourceManager->registerType(CodeResource::kType, "Code", nullptr, nullptr,
                                 CodeResource::factoryFunc);
  _resourceManager->registerType(ShaderResource::kType, "Shader", nullptr, nullptr,
                                 ShaderResource::factoryFunc);
  _resourceManager->registerType(TextureResource::kType, "Texture",
                                 TextureResource::initializationFunc, TextureResource::releaseFunc,
                                 TextureResource::factoryFunc);
  _resourceManager->registerType(ParticleEffectResource::kType, "ParticleEffect", nullptr, nullptr,
                                 ParticleEffectResource::factoryFunc);
  _resourceManager->registerType(PipelineResource::kType, "Pipeline", nullptr, nullptr,
                                 PipelineResource::factoryFunc);
  _resourceManager->registerType(ShaderStateResource::kType, "ShaderState", nullptr, nullptr,
                                 ShaderStateResource::factoryFunc);
  // Node types of the same name exist for this resource and for AnimatedLight; they live in the
  // scene manager's registry, so the names do not collide.
  _resourceManager->registerType(CubemitterResource::kType, "Cubemitter", nullptr, nullptr,
                                 CubemitterResource::factoryFunc);
  _resourceManager->registerType(AnimatedLightResource::kType, "AnimatedLight", nullptr, nullptr,
                                 AnimatedLightResource::factoryFunc);
  _resourceManager->registerType(FontResource::kType, "Font", nullptr, nullptr,
                                 FontResource::factoryFunc);
}

void Modules::release() {
  // Nodes and overlays hold counted references to resources, and resources
  // give their GPU objects back through the device: nodes and overlays go
  // first, then resources.
  if (_renderer) _renderer->clearOverlays();
  // Deleting null does nothing, so release also works after initCore alone, after a failed init,
  // or a second time.
  delete _sceneManager;
  _sceneManager = nullptr;
  delete _resourceManager;
  _resourceManager = nullptr;
  delete _renderer;
  _renderer = nullptr;
  // The statistics manager outlives the device and holds a pointer to it, so the pointer is
  // cleared before the device goes.
  if (_statManager) _statManager->setDeviceStatsSource(nullptr);
  delete _renderDevice;
  _renderDevice = nullptr;
  delete _statManager;
  _statManager = nullptr;
  // The log goes near the end so that errors raised while the other modules are torn down can
  // still be written; setError tests the pointer, so later ones only set the flag and text.
  delete _engineLog;
  _engineLog = nullptr;
  delete _engineConfig;
  _engineConfig = nullptr;
}

// Empties the engine without taking it down: the modules themselves stay, and any that do not
// exist yet are skipped.
void Modules::reset() {
  if (_renderer) _renderer->resetFrameCaches();
  if (_sceneManager) _sceneManager->reset();
  // Comes after the scene reset, because references held by nodes keep resources in use; those
  // given up there can be released in the same call.
  if (_resourceManager) _resourceManager->releaseUnusedResources();
}

void Modules::setError(const char* message, const char* functionName) {
  std::string& text = ErrorText();
  text.clear();
  // The two parts are joined without a separator, and either may be null. ModelNode passes null
  // for the function name, so its text is the message alone.
  if (message) text.append(message);
  if (functionName) text.append(functionName);
  _errorFlag = true;
  // The text goes in as an argument, not as the format, so a percent sign in a message is printed
  // as it stands.
  if (_engineLog) _engineLog->writeDebugInfo("%s", text.c_str());
}

bool Modules::getError() {
  // Reading clears the flag: after two setError calls the first getError returns true and the next
  // one false. The text stays until another setError replaces it.
  const bool raised = _errorFlag;
  _errorFlag = false;
  return raised;
}

}  // namespace Kiln3D
