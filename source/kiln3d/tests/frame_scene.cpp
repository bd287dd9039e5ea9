/*
 * Builds each test scene twice: as engine nodes drawn through a forward or deferred pipeline, and
 * as plain objects and lights for the software rasteriser. The constructor loads shaders and
 * pipelines and registers the mesh type; add(), camera() and addLight() then put nodes into scene
 * 0, and add() and addLight() also record the rasteriser's counterpart. render() draws a frame and
 * reads it back, while reference() computes the picture it should match. Both need a camera first,
 * and reset() clears the scene but keeps shaders, materials and geometry for the next one.
 */
#include "kiln3d/tests/frame_scene.h"

#include <cmath>
#include <cstring>

#include "kiln3d/engine_config.h"
#include "kiln3d/gl_loader.h"
#include "kiln3d/material_resource.h"
#include "kiln3d/modules.h"
#include "kiln3d/render_device.h"
#include "kiln3d/render_queues.h"
#include "kiln3d/renderer.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/shader_resource.h"
#include "kiln3d/shader_state_resource.h"

namespace Kiln3D::testing {

namespace {

constexpr float kPi = 3.14159265f;
// Eleven floats: three of position, a zero, three of normal and four ones. The vertex arrays in
// Geometry must keep this size, as it is the stride given to the stream.
constexpr uint32_t kVertexBytes = 44;

// The faces of the unit cube: normal and two edges with u x v = normal, so
// that (-u,-v), (u,-v), (u,v), (-u,v) run counter-clockwise from outside.
struct Face {
  Vec3f n, u, v;
};
const Face kCubeFaces[6] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                            {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                            {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}};
// u is the z axis and v the x axis because z cross x is y, which makes the plane face up.
const Face kPlaneFace = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}};

// The grid has no faces here: Geometry builds its cells itself, and reference() replaces it by the
// plane.
std::vector<Face> facesOf(TestShape shape) {
  if (shape == TestShape::Grid) return {};
  if (shape == TestShape::Plane) return {kPlaneFace};
  return std::vector<Face>(std::begin(kCubeFaces), std::end(kCubeFaces));
}

// Takes i from 0 to 3 in the order given above. On the cube's +x face, i = 1 gives 0.5n + 0.5u -
// 0.5v = (0.5, 0.5, -0.5). The plane passes through the origin, so its centre is not moved along
// the normal.
Vec3f faceCorner(const Face& f, TestShape shape, int i) {
  const float su = (i == 1 || i == 2) ? 0.5f : -0.5f;
  const float sv = (i >= 2) ? 0.5f : -0.5f;
  const Vec3f centre = shape == TestShape::Plane ? Vec3f() : f.n * 0.5f;
  return centre + f.u * su + f.v * sv;
}

// Columns x, y, z and the position: -z looks along forward.
Matrix4f lookAlong(const Vec3f& eye, const Vec3f& forward) {
  const Vec3f z = (-forward).normalized();
  // When looking almost straight up or down, y is nearly parallel to z and their cross product
  // nearly zero. The z axis serves as up in that case.
  const Vec3f up = std::fabs(z.y) > 0.99f ? Vec3f(0, 0, 1) : Vec3f(0, 1, 0);
  const Vec3f x = up.cross(z).normalized();
  const Vec3f y = z.cross(x);
  Matrix4f m;
  const Vec3f cols[4] = {x, y, z, eye};
  for (int c = 0; c < 4; ++c) {
    // Columns lie one after the other in memory, so the position ends up in elements 12 to 14.
    m.x[c * 4] = cols[c].x;
    m.x[c * 4 + 1] = cols[c].y;
    m.x[c * 4 + 2] = cols[c].z;
    m.x[c * 4 + 3] = c == 3 ? 1.0f : 0.0f;
  }
  return m;
}

// A second scene on the same engine finds them loaded.
template <typename T>
T& Load(int32_t type, const std::string& name, const std::string& text) {
  ResourceManager& resources = Modules::resMan();
  resources.addResource(type, name, ResourceFlags::SkipLoader, true);
  auto* resource = static_cast<T*>(resources.findResource(type, name));
  // A name stands for the first text loaded under it; different text under the same name would be
  // ignored. Materials therefore draw on the counter below for a fresh name.
  if (!resource->isLoaded()) resource->load(text.data(), static_cast<int32_t>(text.size()));
  return *resource;
}

// Material names stay unique for the engine's life.
int nextMaterial = 0;

// One text serves both ways of drawing: the world matrix is a per-instance attribute with
// DRAW_WITH_INSTANCING and the worldMat uniform otherwise. Multiplying the normal by mat3(w) keeps
// its direction under uneven scaling only if it lies along an axis, as it does for these shapes.
// Its length does change, so the fragment shaders normalise it.
const char* const kVertexShader = R"(#version 120
uniform mat4 viewProjMat;
#ifdef DRAW_WITH_INSTANCING
attribute mat4 transform;
#else
uniform mat4 worldMat;
#endif
attribute vec3 vertPos;
attribute vec3 normal;
varying vec3 wNormal;
varying vec3 wPos;
void main() {
#ifdef DRAW_WITH_INSTANCING
  mat4 w = transform;
#else
  mat4 w = worldMat;
#endif
  vec4 p = w * vec4(vertPos, 1.0);
  wPos = p.xyz;
  wNormal = mat3(w) * normal;
  gl_Position = viewProjMat * p;
}
)";

// Expects vertPos between 0 and 1 and uses no matrix: (0, 0) goes to the corner (-1, -1) and (1,
// 1) to (1, 1), while uv stays in 0 to 1 for the texture reads.
const char* const kQuadVertexShader = R"(#version 120
attribute vec3 vertPos;
varying vec2 uv;
void main() {
  uv = vertPos.xy;
  gl_Position = vec4(vertPos.xy * 2.0 - 1.0, 0.0, 1.0);
}
)";

const char* const kVolumeVertexShader = R"(#version 120
uniform mat4 viewProjMat;
uniform mat4 worldMat;
attribute vec3 vertPos;
void main() { gl_Position = viewProjMat * worldMat * vec4(vertPos, 1.0); }
)";

// Per kind: the light term at a world position with a unit normal.
std::string lightFunctions(RasterLight::Kind kind) {
  // The uniforms are declared for every kind, used or not. The result has no main(): callers
  // append one that calls lightTerm(), which both branches define with the same signature.
  std::string text =
      "uniform vec4 lightPos;\nuniform vec4 lightRadii;\nuniform vec4 lightDir;\n"
      "uniform vec3 lightColor;\nuniform mat4 shadowMats[4];\nuniform vec4 shadowSplitDists;\n"
      "uniform mat4 camViewMat;\n";
  if (kind == RasterLight::Directional) {
    // The cascade is chosen by depth in front of the camera. With splits at 10, 30 and 80, a depth
    // of 20 fails the first test, passes the second and takes matrix 1; from 80 on it stays with
    // matrix 3.
    text += R"(uniform sampler2DShadow shadowMap;
float shadowTerm(vec3 pos) {
  float d = -(camViewMat * vec4(pos, 1.0)).z;
  vec4 p = vec4(pos, 1.0);
  vec4 c = shadowMats[3] * p;
  if (d < shadowSplitDists.x) c = shadowMats[0] * p;
  else if (d < shadowSplitDists.y) c = shadowMats[1] * p;
  else if (d < shadowSplitDists.z) c = shadowMats[2] * p;
  // A light without maps keeps identity matrices: the default map lights it.
  return shadow2D(shadowMap, vec3(c.xy, min(c.z, 1.0))).r;
}
vec3 lightTerm(vec3 pos, vec3 n) {
  return lightColor * max(dot(n, -lightDir.xyz), 0.0) * shadowTerm(pos);
}
)";
    return text;
  }
  // The cube map holds plain distances from the light, as s/shadow.shader writes them. Taking off
  // 0.3 keeps a surface from shadowing itself: at distance 5 it compares 4.7 with 5 and is lit,
  // while a point at 8 behind it compares 7.7 with 5 and is dark.
  text += R"(uniform samplerCube shadowMap;
uniform float shadowMapSize;
float shadowTerm(vec3 pos) {
  // Without float textures no map holds distances: nothing is shadowed.
  if (shadowMapSize == 0.0) return 1.0;
  vec3 d = pos - lightPos.xyz;
  return length(d) - 0.3 <= textureCube(shadowMap, d).r ? 1.0 : 0.0;
}
vec3 lightTerm(vec3 pos, vec3 n) {
  vec3 d = lightPos.xyz - pos;
  float dist = length(d);
  if (dist >= lightRadii.y) return vec3(0.0);
  vec3 l = d / dist;
)";
  // The cosine falls as the angle grows, so a value at or below lightDir.w is outside the cone.
  // For a cone of 70 degrees the limit is cos 35, about 0.82.
  if (kind == RasterLight::Spot)
    text += "  if (dot(-l, lightDir.xyz) <= lightDir.w) return vec3(0.0);\n";
  text += "  return lightColor * max(dot(n, l), 0.0) * shadowTerm(pos);\n}\n";
  return text;
}

// fx and vs must end with a newline, or the next section tag would not start its own line.
std::string shaderText(const std::string& fx, const std::string& vs, const std::string& fs) {
  return "[[FX]]\n" + fx + "[[VS]]\n" + vs + "[[FS]]\n" + fs;
}

// Read without filtering: a blend of two neighbouring positions or normals would belong to neither
// surface.
const char* const kGbufferSamplers =
    "sampler2D gbuf0 = sampler_state { Filter = None; Address = Clamp; };\n"
    "sampler2D gbuf1 = sampler_state { Filter = None; Address = Clamp; };\n"
    "sampler2D gbuf2 = sampler_state { Filter = None; Address = Clamp; };\n";

// Indexed by RasterLight::Kind. The names are prefixes of the material contexts, as in
// SUN_FORWARD, and the loops below choose sun, omni and spot in the same order.
const char* const kLightKinds[3] = {"SUN", "OMNI", "SPOT"};

}  // namespace

// Holds the vertex and index buffer of one shape in unit size, shared by the nodes that draw it.
// It owns both buffers, so the render device has to exist when it is made and when it is
// destroyed.
struct FrameScene::Geometry {
  explicit Geometry(TestShape shape_) : shape(shape_), key(99, "test-geometry", 0) {
    std::vector<float> vertices;
    std::vector<uint16_t> indices;
    if (shape == TestShape::Grid) {
      // Indices are 16 bits wide and the grid has (n + 1) * (n + 1) vertices, so n can be 255 at
      // most.
      constexpr int n = kGridCells;
      for (int z = 0; z <= n; ++z)
        for (int x = 0; x <= n; ++x) {
          const float vertex[11] = {
              float(x) / n - 0.5f, 0, float(z) / n - 0.5f, 0, 0, 1, 0, 1, 1, 1, 1};
          vertices.insert(vertices.end(), vertex, vertex + 11);
        }
      for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x) {
          // A row holds n + 1 vertices. With n = 4 the cell at x = 1, z = 2 gets a = 11 and b =
          // 16, and its triangles are 11, 16, 17 and 11, 17, 12.
          const auto a = static_cast<uint16_t>(z * (n + 1) + x);
          const auto b = static_cast<uint16_t>(a + n + 1);
          // Counter-clockwise from above, like the plane.
          for (uint16_t i : {a, b, uint16_t(b + 1), a, uint16_t(b + 1), uint16_t(a + 1)})
            indices.push_back(i);
        }
    }
    for (const Face& f : facesOf(shape)) {
      // Faces do not share corners, because each needs its own normal; the cube thus has 24
      // vertices. Its second face starts at base 4 and adds the indices 4, 5, 6, 4, 6, 7.
      const auto base = static_cast<uint16_t>(vertices.size() / 11);
      for (int i = 0; i < 4; ++i) {
        const Vec3f p = faceCorner(f, shape, i);
        const float vertex[11] = {p.x, p.y, p.z, 0, f.n.x, f.n.y, f.n.z, 1, 1, 1, 1};
        vertices.insert(vertices.end(), vertex, vertex + 11);
      }
      for (uint16_t i : {0, 1, 2, 0, 2, 3}) indices.push_back(static_cast<uint16_t>(base + i));
    }
    RenderDevice& device = Modules::renderDevice();
    vertexCount = static_cast<int32_t>(vertices.size() / 11);
    indexCount = static_cast<int32_t>(indices.size());
    vb = device.createVertexBuffer(static_cast<uint32_t>(vertices.size() * 4), GL_STATIC_DRAW,
                                   vertices.data());
    ib = device.createIndexBuffer(static_cast<uint32_t>(indices.size() * 2), indices.data());
  }
  ~Geometry() {
    Modules::renderDevice().destroyBuffer(vb);
    Modules::renderDevice().destroyBuffer(ib);
  }

  // Sets the part of a record that depends on the shape alone; the matrix is added by the draw
  // callbacks.
  void fill(DrawRecord& rec, uint8_t layout) const {
    rec.indexBuffer = ib;
    rec.indexFormat = GL_UNSIGNED_SHORT;
    rec.streamCount = 1;
    rec.streams[0] = {static_cast<int32_t>(vb), static_cast<uint16_t>(kVertexBytes), 0};
    rec.vertexLayout = layout;
    // Both detail levels get the same range, so the choice of level does not change the picture.
    // lastVertex is inclusive.
    for (int lod = 0; lod < 2; ++lod) {
      rec.firstIndex[lod] = 0;
      rec.indexCount[lod] = indexCount;
      rec.firstVertex[lod] = 0;
      rec.lastVertex[lod] = vertexCount - 1;
    }
  }

  TestShape shape;
  Resource key;  // the render key's geometry
  uint32_t vb = 0, ib = 0;
  int32_t vertexCount = 0, indexCount = 0;
};

namespace {

struct TestMeshTpl : SceneNodeTpl {
  explicit TestMeshTpl(const std::string& name_) : SceneNodeTpl(kTestMeshType, name_, {}) {}
};

class TestMesh : public SceneNode {
 public:
  // The pointer is untyped here and cast back to Geometry in the draw callback. It must be a
  // Geometry that outlives the node.
  TestMesh(const TestMeshTpl& tpl, const void* geometry_) : SceneNode(tpl), geometry(geometry_) {
    _renderable = true;
  }
  // The bits of i pick the signs, so i = 5 is the corner (0.5, -0.5, 0.5). All eight are
  // transformed to keep the box right under rotation. The flat plane gets the cube's box too: with
  // a y scale of 1 it reaches half a unit above and below the floor.
  void onPostUpdate() override {
    _bBox = BoundingBox();
    for (int i = 0; i < 8; ++i) {
      const Vec3f corner((i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f);
      _bBox.addPoint(_absoluteMatrix * corner);
    }
  }
  const void* geometry;
};

}  // namespace

FrameScene::FrameScene()
    : _cube(std::make_unique<Geometry>(TestShape::Cube)),
      _plane(std::make_unique<Geometry>(TestShape::Plane)),
      _grid(std::make_unique<Geometry>(TestShape::Grid)) {
  // Comes before the pipelines, since the deferred one refers to m/light.json by name.
  loadShaders();
  EngineConfig& config = Modules::config();
  config.shadowQuality = 1;
  config.maxShadowCasters = 3;
  // The new quality takes effect only when the buffer is made again, hence after the lines above.
  Modules::renderer().reallocateShadowBuffer();

  auto recordOf = [](SceneNode& node, int32_t contextId, DrawRecord& rec, bool instanced) {
    const auto& mesh = static_cast<TestMesh&>(node);
    const auto& geometry = *static_cast<const Geometry*>(mesh.geometry);
    const VertexLayouts& layouts = Modules::renderer().vertexLayouts();
    // Instances are drawn singly on a device without instancing, and then need the plain vertex
    // layout.
    const bool hardware = instanced && Modules::renderDevice().caps().instancing;
    geometry.fill(
        rec, static_cast<uint8_t>(hardware ? layouts.voxelModelInstanced : layouts.voxelModel));
    // Instances carry their matrix in instanceData, so they get no uniform.
    if (instanced) return;
    auto* material = static_cast<MaterialResource*>(node._renderKey.material);
    rec.uniformCount = 1;
    rec.uniforms[0] = {4, 1, node._absoluteMatrix.x,
                       material->getUniformLocation(static_cast<uint8_t>(contextId), "worldMat",
                                                    CombinationFlags::DrawSkinned)};
  };
  Modules::sceneMan().registerType(
      kTestMeshType, "TestMesh", nullptr, nullptr,
      [recordOf](SceneNode& node, int32_t contextId, int32_t, DrawRecord& rec) {
        recordOf(node, contextId, rec, false);
      },
      [recordOf](SceneNode& node, int32_t contextId, int32_t, InstanceSurface& surface,
                 int32_t slot) {
        recordOf(node, contextId, surface, true);
        surface.instanceStride = 64;
        // A slot takes 16 floats, or 64 bytes. Slot 2 needs room for 48 floats and fills elements
        // 32 to 47; the buffer grows only if it is too small.
        const size_t end = static_cast<size_t>(slot + 1) * 16;
        if (surface.instanceData.size() < end) surface.instanceData.resize(end);
        std::memcpy(&surface.instanceData[static_cast<size_t>(slot) * 16], node._absoluteMatrix.x,
                    64);
      });

  // The ambient stage lays down colour and depth, and the light loop adds to it. The clear colour
  // must equal the background that reference() passes to the rasteriser.
  _forward =
      &Load<PipelineResource>(PipelineResource::kType, "p/forward.xml", R"(<Pipeline name="forward">
  <CommandQueue>
    <Stage id="Ambient">
      <SwitchTarget/>
      <ClearTarget depthBuf="true" colBuf0="true" col_R="0.1" col_G="0.1" col_B="0.3" col_A="1"/>
      <DrawGeometry context="AMBIENT" forceLodLevel="0"/>
    </Stage>
    <Stage id="Lights">
      <DoForwardLightLoop forceLodLevel="0"/>
    </Stage>
  </CommandQueue>
</Pipeline>
)");
  // World positions and signed normals need float targets; without them there is no deferred
  // pipeline and callers have to check for null.
  if (Modules::renderDevice().caps().texFloat) {
    _deferred = &Load<PipelineResource>(PipelineResource::kType, "p/deferred.xml",
                                        R"(<Pipeline name="deferred">
  <Setup>
    <RenderTarget id="GBUF" depthBuf="true" numColBufs="3" format="RGBA32F"/>
  </Setup>
  <CommandQueue>
    <Stage id="Attributes">
      <SwitchTarget target="GBUF"/>
      <ClearTarget depthBuf="true" colBuf0="true" colBuf1="true" colBuf2="true"/>
      <DrawGeometry context="ATTRIBPASS" forceLodLevel="0"/>
    </Stage>
    <Stage id="Lights">
      <SwitchTarget/>
      <ClearTarget depthBuf="true" colBuf0="true" col_R="0.1" col_G="0.1" col_B="0.3" col_A="1"/>
      <BindBuffer sourceRT="GBUF" sampler="gbuf0" bufIndex="0"/>
      <BindBuffer sourceRT="GBUF" sampler="gbuf1" bufIndex="1"/>
      <BindBuffer sourceRT="GBUF" sampler="gbuf2" bufIndex="2"/>
      <DrawQuad material="m/light.json" context="AMBIENT_QUAD"/>
      <DoDeferredLightLoop material="m/light.json"/>
      <UnbindBuffers/>
    </Stage>
  </CommandQueue>
</Pipeline>
)");
    // The G-buffer must have the size of the viewport that camera() sets, or its texels would not
    // line up with the screen's pixels.
    _deferred->resize(kSize, kSize);
  }
}

FrameScene::~FrameScene() {
  // The nodes' records point at the geometry: they go first.
  reset();
}

void FrameScene::reset() {
  // Pointers and references handed out by add(), camera() and addLight() are no longer valid after
  // this. The materials by colour are kept, as their resources stay loaded.
  Modules::sceneMan().clearAll();
  _objects.clear();
  _lights.clear();
  _camera = nullptr;
}

void FrameScene::loadShaders() {
  using RT = ShaderStateResource;
  Load<RT>(RT::kType, "s/opaque.state", "ZEnable = true;");
  // A light pass draws the same surfaces again at the depth the ambient pass wrote, so the test
  // has to let equal depth through.
  Load<RT>(RT::kType, "s/add.state", "BlendMode = Add; ZWriteEnable = false; ZFunc = LessEqual;");
  Load<RT>(RT::kType, "s/quad.state", "ZEnable = false; ZWriteEnable = false; CullMode = None;");
  Load<RT>(RT::kType, "s/quad_add.state",
           "BlendMode = Add; ZEnable = false; ZWriteEnable = false; CullMode = None;");
  // Only the back faces of a light volume are drawn, without a depth test. A convex volume then
  // covers a pixel once, also when the camera is inside it.
  Load<RT>(RT::kType, "s/volume.state",
           "BlendMode = Add; ZEnable = false; ZWriteEnable = false; CullMode = Front;");

  const std::string albedoFx = "float4 albedo = {1, 1, 1, 1};\n";
  const std::string varyings = "varying vec3 wNormal;\nvarying vec3 wPos;\nuniform vec4 albedo;\n";
  using SR = ShaderResource;
  // The factor 0.2 appears here and in s/ambient_quad.shader; both have to agree with the kAmbient
  // that reference() uses.
  Load<SR>(SR::kType, "s/ambient.shader",
           shaderText(albedoFx, kVertexShader,
                      "#version 120\n" + varyings +
                          "void main() { gl_FragColor = vec4(albedo.rgb * 0.2, 1.0); }\n"));
  Load<SR>(SR::kType, "s/shadow.shader",
           shaderText(albedoFx, kVertexShader,
                      "#version 120\n" + varyings +
                          "uniform vec4 lightPos;\n"
                          "void main() { gl_FragColor = vec4(length(wPos - lightPos.xyz)); }\n"));
  // An alpha of 1 in the first target marks a pixel that has a surface. The quad and light shaders
  // discard the rest, which leaves the background as it was cleared.
  Load<SR>(SR::kType, "s/attrib.shader",
           shaderText(albedoFx, kVertexShader,
                      "#version 120\n" + varyings +
                          "void main() {\n  gl_FragData[0] = vec4(albedo.rgb, 1.0);\n"
                          "  gl_FragData[1] = vec4(normalize(wNormal), 1.0);\n"
                          "  gl_FragData[2] = vec4(wPos, 1.0);\n}\n"));
  Load<SR>(SR::kType, "s/ambient_quad.shader",
           shaderText(kGbufferSamplers, kQuadVertexShader,
                      "#version 120\nuniform sampler2D gbuf0;\nvarying vec2 uv;\n"
                      "void main() {\n  vec4 a = texture2D(gbuf0, uv);\n"
                      "  if (a.a < 0.5) discard;\n  gl_FragColor = vec4(a.rgb * 0.2, 1.0);\n}\n"));
  // The forward and the deferred shader of a kind share one light text, so they differ only in
  // where position and normal come from.
  for (int kind = 0; kind < 3; ++kind) {
    const std::string functions = lightFunctions(static_cast<RasterLight::Kind>(kind));
    const std::string lower = kind == 0 ? "sun" : kind == 1 ? "omni" : "spot";
    Load<SR>(SR::kType, "s/" + lower + "_fwd.shader",
             shaderText(albedoFx, kVertexShader,
                        "#version 120\n" + varyings + functions +
                            "void main() {\n"
                            "  gl_FragColor = vec4(albedo.rgb * lightTerm(wPos, "
                            "normalize(wNormal)), 1.0);\n}\n"));
    // The sun reaches the whole screen and is drawn as a quad, the other kinds as volumes. With
    // either shape the texture coordinate comes from gl_FragCoord, for which frameBufSize.zw has
    // to hold the inverse of the size.
    Load<SR>(SR::kType, "s/" + lower + "_def.shader",
             shaderText(kGbufferSamplers, kind == 0 ? kQuadVertexShader : kVolumeVertexShader,
                        "#version 120\nuniform sampler2D gbuf0;\nuniform sampler2D gbuf1;\n"
                        "uniform sampler2D gbuf2;\nuniform vec4 frameBufSize;\n" +
                            functions +
                            "void main() {\n"
                            "  vec2 at = gl_FragCoord.xy * frameBufSize.zw;\n"
                            "  vec4 a = texture2D(gbuf0, at);\n"
                            "  if (a.a < 0.5) discard;\n"
                            "  vec3 n = texture2D(gbuf1, at).xyz;\n"
                            "  vec3 p = texture2D(gbuf2, at).xyz;\n"
                            "  gl_FragColor = vec4(a.rgb * lightTerm(p, n), 1.0);\n}\n"));
  }

  std::string light = R"({"shaders": {
    "AMBIENT_QUAD": {"shader": "s/ambient_quad.shader", "state": "s/quad.state"},
    "SUN_deferred": {"shader": "s/sun_def.shader", "state": "s/quad_add.state"})";
  // The contexts for a camera inside the volume get the same shader and state, since drawing back
  // faces already covers that case.
  for (const char* kind : {"OMNI", "SPOT"}) {
    const std::string lower = kind[0] == 'O' ? "omni" : "spot";
    for (const char* inside : {"", "_INSIDE"})
      light += std::string(",\n    \"") + kind + "_deferred" + inside + "\": {\"shader\": \"s/" +
               lower + "_def.shader\", \"state\": \"s/volume.state\"}";
  }
  light += "}}";
  Load<MaterialResource>(MaterialResource::kType, "m/light.json", light);
}

std::string FrameScene::material(const Vec3f& albedo) {
  const std::string name = "m/albedo" + std::to_string(nextMaterial++) + ".json";
  const std::string value = "[" + std::to_string(albedo.x) + ", " + std::to_string(albedo.y) +
                            ", " + std::to_string(albedo.z) + ", 1]";
  auto context = [&](const std::string& ctx, const std::string& shader, const char* state) {
    return "\"" + ctx + "\": {\"shader\": \"" + shader + "\", \"state\": \"" + state +
           "\", \"inputs\": [{\"name\": \"albedo\", \"default\": " + value + "}]}";
  };
  // One material serves both pipelines: AMBIENT and the _FORWARD contexts for the forward one,
  // ATTRIBPASS for the deferred one, and SHADOWMAP for the shadow passes.
  std::string json = "{\"shaders\": {" + context("AMBIENT", "s/ambient.shader", "s/opaque.state") +
                     ", " + context("SHADOWMAP", "s/shadow.shader", "s/opaque.state") + ", " +
                     context("ATTRIBPASS", "s/attrib.shader", "s/opaque.state");
  for (int kind = 0; kind < 3; ++kind) {
    const std::string lower = kind == 0 ? "sun" : kind == 1 ? "omni" : "spot";
    json += ", " + context(std::string(kLightKinds[kind]) + "_FORWARD",
                           "s/" + lower + "_fwd.shader", "s/add.state");
  }
  json += "}}";
  Load<MaterialResource>(MaterialResource::kType, name, json);
  return name;
}

SceneNode* FrameScene::add(TestShape shape, const Vec3f& pos, const Vec3f& scale,
                           const Vec3f& albedo, bool instanced) {
  Geometry& geometry = shape == TestShape::Cube    ? *_cube
                       : shape == TestShape::Plane ? *_plane
                                                   : *_grid;
  // One material per colour: instances of a colour share a surface.
  std::string name;
  for (const auto& [colour, known] : _materialsByColour)
    if (colour == albedo) name = known;
  if (name.empty()) {
    name = material(albedo);
    _materialsByColour.emplace_back(albedo, name);
  }
  auto* node = new TestMesh(TestMeshTpl("mesh"), &geometry);
  node->_batchMode = instanced ? BatchMode::Instances : BatchMode::Singular;
  node->setKeyGeometry(&geometry.key);
  node->setKeyModelScale(1.0f);
  Resource* mat = Modules::resMan().findResource(MaterialResource::kType, name);
  node->setParamI(SceneNodeParams::MatResI, static_cast<int32_t>(mat->getHandle()));
  node->setTransform(pos, Vec3f(), scale);
  Scene& scene = *Modules::sceneMan().getScene(0);
  scene.addNode(node, scene.getRoot());
  scene.updateNodes();
  // Recorded only after updateNodes(), which works out the absolute matrix from the transform set
  // above.
  _objects.push_back({shape, node->_absoluteMatrix, albedo});
  return node;
}

CameraNode& FrameScene::camera(const Vec3f& eye, const Vec3f& target) {
  Scene& scene = *Modules::sceneMan().getScene(0);
  auto* camera = new CameraNode(CameraNodeTpl("camera"));
  scene.addNode(camera, scene.getRoot());
  camera->setParamI(CameraNodeParams::ViewportWidthI, kSize);
  camera->setParamI(CameraNodeParams::ViewportHeightI, kSize);
  // An aspect of 1 fits the square viewport.
  camera->setupView(60.0f, 1.0f, 1.0f, 200.0f);
  // The distance to the target does not matter, as lookAlong() normalises, but eye and target must
  // not coincide.
  camera->setTransformMatrix(lookAlong(eye, target - eye).x);
  scene.updateNodes();
  // The camera made last is the one that render() and reference() use.
  _camera = camera;
  return *camera;
}

LightNode& FrameScene::addLight(RasterLight::Kind kind, const Vec3f& position,
                                const Vec3f& direction, const Vec3f& colour, float radius,
                                uint32_t shadowMaps, float fov) {
  LightNodeTpl tpl("light", {}, kLightKinds[kind], "SHADOWMAP");
  tpl.directional = kind == RasterLight::Directional;
  tpl.radius2 = radius;
  // The fov argument counts for spots only among the point lights: an omni gets 180 whatever is
  // passed.
  tpl.fov = kind == RasterLight::Omni ? 180.0f : fov;
  tpl.color = colour;
  tpl.shadowMapCount = shadowMaps;
  tpl.shadowSplitLambda = 0.5f;
  Scene& scene = *Modules::sceneMan().getScene(0);
  auto* light = new LightNode(tpl);
  scene.addNode(light, scene.getRoot());
  // Position and direction reach the engine only through this matrix, whose -z axis is the light's
  // direction; the rasteriser gets them as plain vectors below.
  light->setTransformMatrix(lookAlong(position, direction).x);
  scene.updateNodes();
  RasterLight raster;
  raster.kind = kind;
  raster.position = position;
  raster.direction = direction.normalized();
  raster.colour = colour;
  raster.radius = radius;
  // Half the angle, in radians: a spot of 70 degrees gives cos 35, about 0.82, and an omni cos 90,
  // about 0.
  raster.cosHalfFov = std::cos(tpl.fov * 0.5f * kPi / 180.0f);
  // What the light can cast: the engine gives omni maps a size only with
  // float textures.
  raster.shadows = light->shadowMapCount > 0 && light->shadowBuffer != 0 &&
                   Modules::config().getOption(13) == 1.0f;
  _lights.push_back(raster);
  return *light;
}

// The buffers stay the property of the Geometry, so a caller must not destroy them.
FrameScene::Buffers FrameScene::buffers(TestShape shape) const {
  const Geometry& g = shape == TestShape::Cube    ? *_cube
                      : shape == TestShape::Plane ? *_plane
                                                  : *_grid;
  return {g.vb, g.ib, g.indexCount};
}

Image FrameScene::render(PipelineResource& pipeline) {
  Renderer& renderer = Modules::renderer();
  renderer.render(_camera, &pipeline);
  renderer.finalizeFrame();
  Image image;
  image.width = kSize;
  image.height = kSize;
  image.rgba.resize(static_cast<size_t>(kSize) * kSize * 4);
  gl::glFinish();
  // Rows then follow each other without padding, which the size of kSize * kSize * 4 bytes counts
  // on.
  gl::glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // The frame is taken from the back buffer, so there must be no swap between drawing and reading.
  // GL returns the bottom row first.
  gl::glReadBuffer(GL_BACK_LEFT);
  gl::glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
  return image;
}

RasterFrame FrameScene::reference() const {
  std::vector<RasterTriangle> triangles;
  for (size_t o = 0; o < _objects.size(); ++o) {
    const Object& object = _objects[o];
    // The grid covers the plane's square.
    const TestShape shape = object.shape == TestShape::Grid ? TestShape::Plane : object.shape;
    for (const Face& f : facesOf(shape)) {
      Vec3f c[4];
      for (int i = 0; i < 4; ++i) c[i] = object.world * faceCorner(f, shape, i);
      // The same split along the diagonal from corner 0 to corner 2 as in the index buffers.
      for (const auto& tri : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}}) {
        RasterTriangle t;
        for (int k = 0; k < 3; ++k) t.p[k] = c[tri[k]];
        t.albedo = object.albedo;
        t.object = static_cast<int32_t>(o);
        triangles.push_back(t);
      }
    }
  }
  // Taken from the camera at the time of the call, so a camera must have been set since the last
  // reset().
  const Matrix4f viewProj = _camera->getProjMat() * _camera->getViewMat();
  return Rasterise(triangles, viewProj, kSize, kSize, Vec3f(kAmbient, kAmbient, kAmbient), _lights,
                   Vec3f(0.1f, 0.1f, 0.3f));
}

}  // namespace Kiln3D::testing
