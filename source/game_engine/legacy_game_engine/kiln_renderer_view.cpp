// The renderer's view of the world: sizes, screenshots and picking, the
// scenes it sets up (sky, starfield, cameras), the post-process look-ups
// and the fog of war.
#include <GLFW/glfw3.h>

#include <array>
#include <cmath>
#include <cstring>
#include <exception>

#include "core/log.h"
#include "core/random_number_generator.h"
#include "csg/mesh.h"
#include "csg/region_tools.h"
#include "csg/util.h"
#include "game_engine/camera.h"
#include "game_engine/game_engine.h"
#include "game_engine/legacy_game_engine/kiln_render_node.h"
#include "game_engine/legacy_game_engine/kiln_renderer.h"
#include "game_engine/legacy_game_engine/sky_geometry.h"
#include "game_engine/material.h"
#include "game_engine/render_mesh.h"
#include "game_engine/render_model.h"
#include "game_engine/scene.h"
#include "game_engine/texture.h"
#include "kiln3d/engine_utils.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_extension_api.h"
#include "kiln3d/k3d_node_api.h"
#include "kiln3d/screenshots.h"
#include "resources/read_stream.h"
#include "resources/resource_manager.h"

namespace veldrin::game_engine {
namespace {

constexpr int kTextureType = 7, kMaterialType = 4;
// The plane ids are set as floats, the viewport ids below as integers.
constexpr int kCameraLeft = 603, kCameraRight = 604, kCameraBottom = 605, kCameraTop = 606,
              kCameraNear = 607, kCameraFar = 608;
constexpr int kViewportX = 609, kViewportY = 610, kViewportWidth = 611, kViewportHeight = 612;
constexpr int kOrthographic = 613;
constexpr int kRenderBufferByName = 903;
constexpr int kNotDrawnInShadowsOrQueries = 14;
constexpr const char* kFogMaterial = "materials/fow_explored.material.json";
constexpr const char* kSkyMaterial = "materials/skysphere.material.json";
constexpr const char* kStarfieldMaterial = "materials/starfield.material.json";
// Fixed, so BuildStarfield gets the same seed on each run.
constexpr unsigned int kStarfieldSeed = 123;

using Matrix = std::array<float, 16>;  // column order

// Looks straight down: world (x, y, z) to (x, -z, y).
constexpr Matrix kFogView = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
// The transpose of kFogView, which inverts a pure rotation: (x, -z, y) goes back to (x, y, z).
// Change the two together, since the fog camera is placed with this one and the fog look-up is
// computed with the other.
constexpr Matrix kFogViewInverse = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
// Clip space to texture space.
constexpr Matrix kBias = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0.5f, 0.5f, 0.5f, 1};

// Returns a * b, so b acts on a point first. With column order, the element at row r and column c
// sits at index c * 4 + r.
Matrix Multiply(const Matrix& a, const Matrix& b) {
  Matrix out{};
  for (int column = 0; column < 4; ++column)
    for (int row = 0; row < 4; ++row) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[column * 4 + k];
      out[column * 4 + row] = sum;
    }
  return out;
}

// The SSAO kernel: a hemisphere at positive z, lengths growing outwards.
constexpr float kSampleKernel[8][3] = {
    {0.120736f, 0.154695f, 0.095559f},   {-0.179343f, -0.133401f, 0.180391f},
    {-0.183279f, -0.260888f, 0.179008f}, {-0.209958f, 0.303313f, 0.263814f},
    {0.250082f, 0.329819f, 0.363464f},   {0.422609f, -0.058863f, 0.500400f},
    {0.357390f, -0.473314f, 0.497082f},  {0.501285f, -0.470811f, 0.579837f},
};

// The format is the facade's number, and bytesPerTexel has to match it, because their product with
// the size limits how much of a file is copied into the mapped texels.
struct PostProcessTexture {
  const char* name;
  int width, height, format;
  int bytesPerTexel;
  const char* rawFile;  // below the resource path; null when computed
};

// The order matters: CreatePostProcessTextures computes entries 0 and 1 by index and reads a file
// for the others, so only those first two may have a null rawFile.
constexpr PostProcessTexture kPostProcessTextures[4] = {
    {"RandomVectorLookup", 4, 4, 0, 16, nullptr},
    {"SampleVectorLookup", 1, 16, 0, 16, nullptr},
    {"SMAA_AreaTex", 160, 560, 1, 2, "/textures/smaa/smaa_area.raw"},
    {"SMAA_SearchTex", 66, 33, 2, 1, "/textures/smaa/smaa_search.raw"},
};

}  // namespace

// Sizes are stored first because ResizeViewport reads them, and the notification comes last
// because it reads back the viewport that ResizeViewport wrote. Duplicate and empty sizes change
// nothing, so the last usable size survives a window reduced to 0 x 0.
void KilnRenderer::Resize(int width, int height) {
  const csg::Point<int, 2> size(width, height);
  if (width == _screenWidth && height == _screenHeight) {
    LOG(game_engine, 1) << "ignoring duplicate screen resize to " << size;
    return;
  }
  if (width <= 0 || height <= 0) {
    LOG(game_engine, 1) << "ignoring screen resize to " << size;
    return;
  }
  _screenWidth = width;
  _screenHeight = height;
  ResizeViewport();
  ResizePipelines();
  NotifyScreenResize();
}

void KilnRenderer::ApplyPendingResize() {
  if (!_resizePending) return;
  // Cleared before the call, so a request raised while Resize runs stays pending instead of being
  // wiped.
  _resizePending = false;
  Resize(_pendingWidth, _pendingHeight);
}

csg::Point<int, 2> KilnRenderer::GetScreenSize() {
  return csg::Point<int, 2>(_screenWidth, _screenHeight);
}

void KilnRenderer::SetScreenResizeCallback(ScreenResizeCallback callback) {
  _screenResizeCallback = std::move(callback);
}

std::shared_ptr<Camera> KilnRenderer::GetCamera() { return _camera; }

// Also called by SetupScenes, since a resize before the camera exists can only prepare the
// screenshot texture.
void KilnRenderer::ResizeViewport() {
  // A zero height would make the aspect ratio below a division by zero.
  if (_screenWidth == 0 || _screenHeight == 0) return;
  LOG(game_engine, 3) << "Window resized to " << csg::Point<int, 2>(_screenWidth, _screenHeight);
  // The new texture takes the same name, so the old one is removed and released before it is
  // created.
  if (_screenshotTexture) {
    k3dRemoveResource(_screenshotTexture);
    k3dReleaseUnusedResources();
  }
  _screenshotTexture =
      _deviceLimited ? k3dAddResource(kTextureType, "textures/save_screenshot.jpg", 4)
                     : k3dCreateTexture("screenshotTexture", _screenWidth, _screenHeight, 1, 165);
  if (!_camera) return;
  const float aspect = static_cast<float>(_screenWidth) / static_cast<float>(_screenHeight);
  k3dSetOverlayAspectRatio(aspect);
  const K3DNode camera = _camera->GetNode();
  k3dSetNodeParamI(camera, kViewportX, 0);
  k3dSetNodeParamI(camera, kViewportY, 0);
  k3dSetNodeParamI(camera, kViewportWidth, _screenWidth);
  k3dSetNodeParamI(camera, kViewportHeight, _screenHeight);
  // The far plane is the configured draw distance, the same length CastRay gives its rays.
  k3dSetupCameraView(camera, 45.0f, aspect, 2.0f, _config.draw_distance.value);
}

// Reports the viewport as two corners, the second being origin plus size: (0, 0) with 1280 x 720
// gives (0, 0) to (1280, 720). Without a camera there is no viewport to report.
void KilnRenderer::NotifyScreenResize() {
  if (!_camera || !_screenResizeCallback) return;
  const K3DNode camera = _camera->GetNode();
  const int x = k3dGetNodeParamI(camera, kViewportX), y = k3dGetNodeParamI(camera, kViewportY);
  const int w = k3dGetNodeParamI(camera, kViewportWidth);
  const int h = k3dGetNodeParamI(camera, kViewportHeight);
  _screenResizeCallback(
      csg::Cube<int, 2>(csg::Point<int, 2>(x, y), csg::Point<int, 2>(x + w, y + h)));
}

// Pixels count from the top left of the viewport, while the pick takes fractions with y upwards.
// In a 1280 x 720 viewport, pixel (320, 180) becomes (0.25, 0.75). Without a camera the result is
// a default ray.
csg::Ray3 KilnRenderer::GetScreenRay(int x, int y) {
  if (!_camera) return csg::Ray3();
  const K3DNode camera = _camera->GetNode();
  const int w = k3dGetNodeParamI(camera, kViewportWidth);
  const int h = k3dGetNodeParamI(camera, kViewportHeight);
  // A viewport without area has no point to aim through.
  if (w <= 0 || h <= 0) return csg::Ray3();
  float ox = 0, oy = 0, oz = 0, dx = 0, dy = 0, dz = 0;
  Kiln3DUtils::pickRay(camera, static_cast<float>(x) / static_cast<float>(w),
                       1.0f - static_cast<float>(y) / static_cast<float>(h), &ox, &oy, &oz, &dx,
                       &dy, &dz);
  return csg::Ray3(csg::Point<double, 3>(ox, oy, oz), csg::Point<double, 3>(dx, dy, dz));
}

// Calls back once for each hit the engine can report, in the engine's result order, while this
// call is still running. Before SetupScenes there is no root and nothing is reported.
void KilnRenderer::CastRay(const csg::Point<double, 3>& origin,
                           const csg::Point<double, 3>& direction, int queryFlags,
                           RayHitCallback callback) {
  if (!_defaultRoot) return;
  const K3DNode root = _defaultRoot->GetNode();
  // The engine tests the segment from the origin to origin + direction,
  // while rays (the screen's among them) come with unit directions: the ray
  // reaches as far as the camera sees.
  Point3f reach = direction;
  // A zero direction has no length to divide by, so it is passed on unchanged. Otherwise only the
  // direction counts, not its length: (0, -2, 0) with a draw distance of 1000 becomes (0, -1000,
  // 0).
  if (!csg::IsZero(reach.LengthSquared())) {
    reach.Normalize();
    reach = reach * static_cast<double>(_config.draw_distance.value);
  }
  const int hits =
      k3dCastRay(root, float(origin.x), float(origin.y), float(origin.z), float(reach.x),
                 float(reach.y), float(reach.z), kMaxRayHits, queryFlags);
  // The results stay with the scene that was cast through, which need not
  // be the first.
  const int sceneId = k3dGetNodeSceneId(root);
  for (int i = 0; i < hits; ++i) {
    K3DNode node = 0;
    float distance = 0, point[3] = {}, normal[3] = {};
    if (!k3dGetCastRayResult(sceneId, i, &node, &distance, point, normal)) continue;
    Point3f n(normal[0], normal[1], normal[2]);
    // A hit without a usable normal is still reported, with a zero normal; normalizing it would
    // divide by zero. Callbacks must therefore accept a normal that is not of unit length.
    if (csg::IsZero(n.LengthSquared()))
      n = Point3f(0, 0, 0);
    else
      n.Normalize();
    callback(Point3f(point[0], point[1], point[2]), n, KilnRenderNode::FromHandle(node));
  }
}

// Relies on the texture that ResizeViewport makes, so a non-empty screen size must have been set
// first.
bool KilnRenderer::SaveScreenshot(const std::string& fileName) {
  return Kiln3DUtils::screenshot(fileName.c_str(), _screenshotTexture);
}

// The order is binding: the sky and the stars hang below _defaultRoot, and ResizeViewport leaves
// the camera's viewport and projection unset if _camera does not exist yet. Only then can
// NotifyScreenResize read the real viewport.
void KilnRenderer::SetupScenes() {
  GameEngine* engine = GameEngine::GetInstance();
  _defaultRoot = engine->GetScene("default")->GetRootNode();
  const std::shared_ptr<RenderNode> fogRoot = engine->GetScene("fow")->GetRootNode();
  CreateSkySphere();
  CreateStarfield();
  SetupFogOfWar(fogRoot);
  _camera = _defaultRoot->AddCamera("Camera");
  _fogCamera = fogRoot->AddCamera("FowCamera");
  ResizeViewport();
  NotifyScreenResize();
  DetectJoysticks();
}

void KilnRenderer::CreateSkySphere() {
  // Built on the first call and kept for the process, so setting up the scenes again reuses the
  // geometry.
  static const SkyGeometry sky = BuildSkySphere();
  _skyMaterial = GameEngine::GetInstance()->CreateMaterial(kSkyMaterial);
  _skyModel = _defaultRoot->AddModel(
      "skysphere", sky.VertexCount(), static_cast<int>(sky.indices.size()), sky.positions.data(),
      sky.indices.data(), nullptr, nullptr, nullptr, sky.texCoords0.data(), nullptr);
  if (!_skyModel) return;
  // Covers the whole index buffer; the vertex range is inclusive, hence the minus one. The
  // material was made beforehand, so SetSkyColors has a target even when the model could not be
  // added.
  _skyMesh = _skyModel->AddMesh(0, static_cast<int>(sky.indices.size()), 0, sky.VertexCount() - 1,
                                _skyMaterial);
  k3dSetNodeFlags(_skyModel->GetNode(), kNotDrawnInShadowsOrQueries, true);
}

// Follows the same steps as the sky sphere, but also hands over a second set of texture
// coordinates.
void KilnRenderer::CreateStarfield() {
  static const SkyGeometry stars = BuildStarfield(kStarfieldSeed);
  _starfieldMaterial = GameEngine::GetInstance()->CreateMaterial(kStarfieldMaterial);
  _starfieldModel = _defaultRoot->AddModel(
      "starfield", stars.VertexCount(), static_cast<int>(stars.indices.size()),
      stars.positions.data(), stars.indices.data(), nullptr, nullptr, nullptr,
      stars.texCoords0.data(), stars.texCoords1.data());
  if (!_starfieldModel) return;
  _starfieldMesh = _starfieldModel->AddMesh(0, static_cast<int>(stars.indices.size()), 0,
                                            stars.VertexCount() - 1, _starfieldMaterial);
  k3dSetNodeFlags(_starfieldModel->GetNode(), kNotDrawnInShadowsOrQueries, true);
}

// Does nothing until CreateSkySphere has made the material; colours set earlier are dropped, not
// remembered.
void KilnRenderer::SetSkyColors(const csg::Point<double, 3>& top,
                                const csg::Point<double, 3>& bottom) {
  if (!_skyMaterial) return;
  _skyMaterial->SetUniform("skycolor_start", float(top.x), float(top.y), float(top.z), 1.0f);
  _skyMaterial->SetUniform("skycolor_end", float(bottom.x), float(bottom.y), float(bottom.z), 1.0f);
}

void KilnRenderer::SetStarfieldBrightness(float brightness) {
  if (_starfieldMaterial)
    _starfieldMaterial->SetUniform("brightness", brightness, brightness, brightness, brightness);
}

void KilnRenderer::MarkLightsDirty(const csg::Cube<double, 3>& box) {
  // Scene 0 is the default scene, so lights in the fog scene are not touched.
  k3dMarkLightsDirty(0, float(box.min.x), float(box.min.y), float(box.min.z), float(box.max.x),
                     float(box.max.y), float(box.max.z));
}

// Can be called again: slots that already hold a texture are skipped, and only empty ones are
// created and filled.
void KilnRenderer::CreatePostProcessTextures() {
  GameEngine* engine = GameEngine::GetInstance();
  for (int i = 0; i < 4; ++i) {
    if (_postProcess[i]) continue;
    const PostProcessTexture& kind = kPostProcessTextures[i];
    _postProcess[i] = engine->CreateTexture(kind.name, kind.width, kind.height, kind.format, 7);
    const size_t bytes = size_t(kind.width) * size_t(kind.height) * size_t(kind.bytesPerTexel);
    // KilnTexture runs this callback before AccessPixels returns, so capturing the loop's locals
    // by reference holds.
    _postProcess[i]->AccessPixels(Texture::WRITE, [&](void* mapped) {
      if (!mapped) return;
      // The float view is used by the two computed textures, which have four floats per texel;
      // that is why texel t starts at index t * 4. The fourth float is not written.
      auto* texels = static_cast<float*>(mapped);
      if (i == 0) {
        math::RandomNumberGenerator& rng = math::GetDefaultRng();
        for (int t = 0; t < 16; ++t) {
          float v[3];
          for (float& c : v) c = rng.GetReal<float>(-1.0f, 1.0f);
          // Scales each random vector to unit length: (0.3, 0, -0.4) has length 0.5 and becomes
          // (0.6, 0, -0.8). A zero vector stays zero instead of becoming NaN. The 16 vectors take
          // 48 draws from the default generator, which moves its sequence on for other users.
          const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
          for (int c = 0; c < 3; ++c) texels[t * 4 + c] = length > 0 ? v[c] / length : 0.0f;
        }
        return;
      }
      if (i == 1) {
        for (int t = 0; t < 8; ++t)
          std::memcpy(&texels[t * 4], kSampleKernel[t], 3 * sizeof(float));
        return;
      }
      // A missing look-up file leaves the texels zero; the game still starts.
      try {
        // Failures have to be caught in here: KilnTexture unmaps the texels after the callback
        // returns, and an exception passing through would skip that.
        auto stream =
            res::ResourceManager::GetInstance().OpenResource(_resourcePath + kind.rawFile);
        const std::string data = res::ReadStreamContents(*stream);
        // The copy is limited on both sides: a longer file is cut at the texture's size, 160 * 560
        // * 2 = 179200 bytes for the area table, and a shorter one fills only the beginning.
        std::memcpy(mapped, data.data(), std::min(bytes, data.size()));
      } catch (const std::exception& error) {
        LOG(game_engine, 1) << "missing post-process look-up " << _resourcePath << kind.rawFile
                            << ": " << error.what();
      }
    });
  }
}

// Builds one small cube and an instance node that draws it once for each visible box, so later
// updates rewrite instance data and leave the geometry alone.
void KilnRenderer::SetupFogOfWar(const std::shared_ptr<RenderNode>& fogRoot) {
  csg::Mesh mesh;
  const csg::Region<int, 3> cube(
      csg::Cube<int, 3>(csg::Point<int, 3>(0, 0, 0), csg::Point<int, 3>(1, 1, 1)));
  csg::RegionTools<int, 3>().ForEachPlane(
      cube, [&](const csg::Region<int, 2>& plane, const csg::PlaneInfo<int, 3>& info) {
        mesh.AddRegion(plane, info, 0);
      });
  const csg::Mesh::Geometry geometry = mesh.GetGeometry();
  // Start and end of the single geometry passed, for vertices here and for indices below.
  const uint32_t vertexOffsets[2] = {0, geometry.vertexCount};
  const uint32_t indexOffsets[2] = {0, geometry.indexCount};
  const K3DRes littleCube = Kiln3DUtils::createInstanceGeometryResource(
      "littlecube", reinterpret_cast<const float*>(geometry.vertices), vertexOffsets,
      geometry.indices, indexOffsets, 1);
  const K3DRes material = k3dAddResource(kMaterialType, kFogMaterial, 0);
  _fogNode = k3dAddInstanceNode(fogRoot->GetNode(), "fow_explorednode", material, littleCube,
                                kMaxFogBoxes);
  k3dSetNodeFlags(_fogNode, kNotDrawnInShadowsOrQueries, true);
  // Until the first real update, a square of 2000 by 2000 around the origin counts as visible.
  // UpdateFogOfWar needs _fogNode, so this comes after the node is added.
  csg::Region<double, 2> initial(
      csg::Cube<double, 2>(csg::Point<double, 2>(-1000, -1000), csg::Point<double, 2>(1000, 1000)));
  UpdateFogOfWar(initial);
}

// Replaces all instances with one for each box of the region. The region is flat: its y is the
// world's z.
void KilnRenderer::UpdateFogOfWar(const csg::Region<double, 2>& visible) {
  const auto& boxes = visible.GetContents();
  // The node was created for kMaxFogBoxes instances, so writing more would run past the mapped
  // buffers. A region that reaches the limit is dropped whole, and the previous fog stays.
  if (boxes.size() >= static_cast<size_t>(kMaxFogBoxes)) {
    LOG(game_engine, 1) << "Reached limit on fow nodes!  Is region optimization broken?";
    return;
  }
  if (!_fogNode) return;
  auto* colours = static_cast<float*>(k3dMapNodeParamV(_fogNode, 1));
  auto* matrices = static_cast<float*>(k3dMapNodeParamV(_fogNode, 0));
  int written = 0;
  if (colours && matrices) {
    for (const csg::Cube<double, 2>& box : boxes) {
      const float x0 = float(box.min.x), y0 = float(box.min.y);
      const float x1 = float(box.max.x), y1 = float(box.max.y);
      // In column order, the scale is on the diagonal: a box from (0, 0) to (10, 4) is scaled by
      // 10 in x, 100 in height and 4 in z.
      const float matrix[16] = {
          x1 - x0,          0, 0, 0, 0, 100, 0, 0, 0, 0, y1 - y0, 0, (x0 + x1) * 0.5f, -50,
          (y0 + y1) * 0.5f, 1};
      std::memcpy(matrices + written * 16, matrix, sizeof matrix);
      const float colour[4] = {1, 0, 0, 1};
      std::memcpy(colours + written * 4, colour, sizeof colour);
      ++written;
    }
  }
  // Both streams are closed with the same count, so each matrix keeps its colour; if mapping
  // failed, the count is 0.
  k3dUnmapNodeParamV(_fogNode, 0, written);
  k3dUnmapNodeParamV(_fogNode, 1, written);
  const csg::Cube<double, 2> bounds = visible.GetBounds();
  // The node's bounds have to follow the boxes; they use the same swap of y to z.
  k3dSetNodeAABB(_fogNode, float(bounds.min.x), -50.0f, float(bounds.min.y), float(bounds.max.x),
                 50.0f, float(bounds.max.y));
}

// Makes the pipeline's "FogOfWarRT" buffer refer to _fogTarget.
void KilnRenderer::BindFogTarget(K3DRes pipeline) {
  k3dSetResParamStr(pipeline, kRenderBufferByName, 0, static_cast<int>(_fogTarget), "FogOfWarRT");
}

// Draws the fog scene from above into the fog target, over a square fitted to what the main camera
// sees, then publishes the matrix that leads from world positions to texels of that target. Both
// cameras must exist.
void KilnRenderer::RenderFogOfWar() {
  if (!_camera || !_fogCamera) return;
  const std::array<csg::Point<double, 3>, 8> corners = _camera->GetFrustumCorners();
  // Inverted infinities, so the first corner replaces both limits.
  float low[3] = {INFINITY, INFINITY, INFINITY}, high[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (const csg::Point<double, 3>& c : corners) {
    // The same mapping as kFogView, written out: x, then -z, then height.
    const float viewed[3] = {float(c.x), float(-c.z), float(c.y)};
    for (int a = 0; a < 3; ++a) {
      low[a] = std::min(low[a], viewed[a]);
      high[a] = std::max(high[a], viewed[a]);
    }
  }
  const double diagonal = (corners[0] - corners[6]).Length();
  // The distance between two frustum corners stays the same while the camera moves or turns, so
  // the square does not change size with it. Rounding down to a multiple of ten absorbs small
  // float differences: 347.8 becomes 340.
  const float s = float(10.0 * std::floor(std::floor(diagonal) / 10.0));
  for (int a = 0; a < 2; ++a) {
    // Brings both axes to side s around their centre: an extent of 300 with s = 340 grows by 20 on
    // each side, while a wider one shrinks, as grow is then negative.
    const float grow = (s - (high[a] - low[a])) / 2.0f;
    low[a] -= grow;
    high[a] += grow;
  }
  // World units covered by one texel. A diagonal below 10 makes s zero, and the snapping below
  // would then divide by zero.
  const float t = s / float(kFogTargetSize);
  if (t != 0.0f) {
    for (int a = 0; a < 2; ++a) {
      // Snaps the square to whole texels, so the fog's edges do not shimmer as the camera moves by
      // fractions of one. With t = 0.5, 12.3 becomes 12.
      low[a] = std::floor(low[a] / t) * t;
      high[a] = std::floor(high[a] / t) * t;
    }
  }
  const K3DNode camera = _fogCamera->GetNode();
  // The node takes the camera's placement in the world, which is the inverse of the view.
  k3dSetNodeTransMat(camera, kFogViewInverse.data());
  k3dSetNodeParamI(camera, kOrthographic, 1);
  k3dSetNodeParamF(camera, kCameraLeft, 0, low[0]);
  k3dSetNodeParamF(camera, kCameraRight, 0, high[0]);
  k3dSetNodeParamF(camera, kCameraBottom, 0, low[1]);
  k3dSetNodeParamF(camera, kCameraTop, 0, high[1]);
  // The view looks along negative z, so distances are negated heights and the highest corner is
  // nearest: heights from -20 to 60 give near -60 and far 20. An orthographic projection allows a
  // negative near plane.
  k3dSetNodeParamF(camera, kCameraNear, 0, -high[2]);
  k3dSetNodeParamF(camera, kCameraFar, 0, -low[2]);
  const K3DRes pipeline = GetPipeline(kFogPipeline);
  // Must precede the render, which draws into whatever the pipeline's buffer refers to.
  BindFogTarget(pipeline);
  k3dRender(camera, pipeline);

  Matrix projection{};
  k3dGetCameraProjMat(camera, projection.data());
  // Read from right to left: world to view, view to clip, clip to texture space. The projection is
  // read back after the planes are set, so the look-up matches the square just drawn.
  const Matrix fowViewMat = Multiply(kBias, Multiply(projection, kFogView));
  k3dSetGlobalUniform("fowViewMat", 3, fowViewMat.data());
}

}  // namespace veldrin::game_engine
