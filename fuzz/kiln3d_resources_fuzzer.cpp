// The 3-D engine's resources loaded from memory through the flat API, on a
// recorded driver (no display). The input is resources, each a byte of its
// kind, a two-byte little-endian length and the bytes; the n-th is named
// "fuzz/<n>" with its kind's extension, so that one may name another (a
// material its shader and textures, a scene its geometry). What loaded is
// used: scenes instantiated, geometry in a model with the animations on
// it, cubemitters and lights placed and advanced, and a frame rendered
// with each pipeline. The engine must refuse what it cannot take and go on; a JSON
// resource may throw its parse error, as its loader does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kiln3d/animated_light_resource.h"
#include "kiln3d/animation_resource.h"
#include "kiln3d/code_resource.h"
#include "kiln3d/cubemitter_resource.h"
#include "kiln3d/font_resource.h"
#include "kiln3d/geometry_resource.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_extension_api.h"
#include "kiln3d/k3d_node_api.h"
#include "kiln3d/material_resource.h"
#include "kiln3d/modules.h"
#include "kiln3d/particle_effect_resource.h"
#include "kiln3d/pipeline_resource.h"
#include "kiln3d/resource.h"
#include "kiln3d/scene_graph_resource.h"
#include "kiln3d/shader_resource.h"
#include "kiln3d/shader_state_resource.h"
#include "kiln3d/tests/recording_gl.h"
#include "kiln3d/texture_resource.h"

namespace fuzz = veldrin::fuzz;
using namespace Kiln3D;

namespace {

struct Kind {
  int32_t type;
  const char* extension;
};

const Kind kKinds[] = {
    {TextureResource::kType, ".png"},
    {TextureResource::kType, ".dds"},
    {GeometryResource::kType, ".geometry"},
    {AnimationResource::kType, ".animation"},
    {SceneGraphResource::kType, ".scene.xml"},
    {MaterialResource::kType, ".material.json"},
    {PipelineResource::kType, ".pipeline.xml"},
    {ShaderResource::kType, ".shader"},
    {ShaderStateResource::kType, ".state"},
    {CodeResource::kType, ".glsl"},
    {FontResource::kType, ".font"},
    {CubemitterResource::kType, ".cubemitter.json"},
    {AnimatedLightResource::kType, ".light.json"},
    {ParticleEffectResource::kType, ".particle.xml"},
};

// One resource of the input, added and, when it loaded, used.
struct Loaded {
  int32_t type;
  int32_t res;
};

void Use(const std::vector<Loaded>& loaded) {
  const int32_t root = k3dGetSceneRootNode(0);
  std::vector<int32_t> nodes;
  std::vector<int32_t> pipelines;
  for (const Loaded& r : loaded) {
    if (r.type == SceneGraphResource::kType) {
      nodes.push_back(k3dAddNodes(root, r.res));
    } else if (r.type == GeometryResource::kType) {
      const int32_t model = k3dAddModelNode(root, "model", r.res);
      nodes.push_back(model);
      int stage = 0;
      for (const Loaded& a : loaded) {
        if (a.type != AnimationResource::kType) continue;
        k3dSetupModelAnimStage(model, stage, a.res, 0, "", stage % 2 == 1);
        k3dSetModelAnimParams(model, stage, 0.5f * float(stage + 1), 1.0f);
        ++stage;
      }
    } else if (r.type == CubemitterResource::kType) {
      nodes.push_back(k3dVeldrinAddCubemitterNode(root, "cubes", r.res));
    } else if (r.type == AnimatedLightResource::kType) {
      nodes.push_back(k3dVeldrinAddAnimatedLight(root, "light", r.res));
    } else if (r.type == MaterialResource::kType) {
      nodes.push_back(k3dAddHudTextNode(root, "text", "fuzz"));
      nodes.push_back(k3dAddHudScreenspaceRectNode(root, "rect", 8, 8, 0, 0, 1, 1, 1, 1, r.res));
    } else if (r.type == PipelineResource::kType) {
      pipelines.push_back(r.res);
    }
  }
  const int32_t camera = k3dAddCameraNode(root, "camera");
  k3dSetupCameraView(camera, 45, 1, 0.1f, 100);
  k3dAdvanceCubemitterTime(0.25f, 0, camera);
  k3dVeldrinAdvanceAnimatedLightTime(0.25f);
  for (int32_t pipeline : pipelines) {
    k3dRender(camera, pipeline);
    k3dFinalizeFrame();
  }
  k3dRemoveNode(camera);
  for (int32_t node : nodes)
    if (node != 0) k3dRemoveNode(node);
}

}  // namespace

// One engine for the process: starting it costs more than most inputs.
// Each input removes what it added, so the next finds it as before.
Kiln3D::testing::RecordingGl& Driver() {
  static Kiln3D::testing::RecordingGl gl;  // outlives the engine, never stopped
  return gl;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SetUpProcess();
  Driver();
  if (!Modules::init(2, 0, false, false)) fuzz::Fault("the engine does not start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<Loaded> loaded;
  std::vector<int32_t> added;
  const uint8_t* end = data + size;
  for (int n = 0; end - data >= 3; ++n) {
    const Kind& kind = kKinds[data[0] % (sizeof kKinds / sizeof kKinds[0])];
    const size_t length = std::min(size_t(data[1]) | size_t(data[2]) << 8, size_t(end - data - 3));
    const std::string name = "fuzz/" + std::to_string(n) + kind.extension;
    // An exactly sized copy: a read past the end is the sanitizer's.
    const std::vector<uint8_t> bytes(data + 3, data + 3 + length);
    data += 3 + length;
    const int32_t res = k3dAddResource(kind.type, name.c_str(), ResourceFlags::SkipLoader);
    if (res == 0) continue;
    added.push_back(res);
    try {
      if (k3dLoadResource(res, bytes.data(), int(bytes.size()))) loaded.push_back({kind.type, res});
    } catch (const std::exception&) {
      // JSON resources pass their parse error on, the resource left empty.
    }
  }
  Use(loaded);
  for (int32_t res : added) k3dRemoveResource(res);
  k3dReleaseUnusedResources();
  Modules::getError();
  Driver().clear();  // the driver keeps every call's name
  return 0;
}
