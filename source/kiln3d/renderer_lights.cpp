// The renderer's light loops, light selection and shadow maps.
#include <algorithm>
#include <cmath>

#include "core/timeline_counter_guard.h"
#include "kiln3d/bounding_box.h"
#include "kiln3d/camera_node.h"
#include "kiln3d/engine_config.h"
#include "kiln3d/engine_log.h"
#include "kiln3d/grid_spatial_graph.h"
#include "kiln3d/light_node.h"
#include "kiln3d/light_queue.h"
#include "kiln3d/material_resource.h"
#include "kiln3d/modules.h"
#include "kiln3d/pipeline_resource.h"
#include "kiln3d/render_device.h"
#include "kiln3d/renderer.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/stat_manager.h"
#include "kiln3d/texture_formats.h"

namespace Kiln3D {

namespace {

// Pi divided by 180: LightNode::fov is in degrees, while std::tan and std::cos take radians.
constexpr float kDegToRad = 0.017453292f;
// Point and spot lights farther from the camera keep their cube maps.
constexpr float kOmniShadowRange = 200.0f;

// For directional maps. The depth compare makes a fetch return the result of a comparison with the
// stored depth, and lookups outside the map read the border on all three axes instead of repeating
// the edge texels.
constexpr uint16_t kShadowState = static_cast<uint16_t>(
    SamplerState::Bilinear | (SamplerState::AddrClampBorder << SamplerState::AddrUShift) |
    (SamplerState::AddrClampBorder << SamplerState::AddrVShift) |
    (SamplerState::AddrClampBorder << SamplerState::AddrWShift) | SamplerState::DepthCompare);
// For the maps of point and spot lights, which are read as plain values without a depth compare
// and clamp to the edge.
constexpr uint16_t kDefaultState = static_cast<uint16_t>(
    SamplerState::Bilinear | (SamplerState::AddrClamp << SamplerState::AddrUShift) |
    (SamplerState::AddrClamp << SamplerState::AddrVShift) |
    (SamplerState::AddrClamp << SamplerState::AddrWShift));

// Corners 0 to 3 go round the side at max z and corners 4 to 7 go round the side at min z in the
// same order, so corner i + 4 differs from corner i in z alone. The face table in
// computeCropMatrix relies on this numbering. An index outside 0 to 7 gives the origin.
Vec3f boxCorner(const BoundingBox& box, int i) {
  const Vec3f& a = box.min;
  const Vec3f& b = box.max;
  switch (i) {
    case 0:
      return {a.x, a.y, b.z};
    case 1:
      return {b.x, a.y, b.z};
    case 2:
      return {b.x, b.y, b.z};
    case 3:
      return {a.x, b.y, b.z};
    case 4:
      return {a.x, a.y, a.z};
    case 5:
      return {b.x, a.y, a.z};
    case 6:
      return {b.x, b.y, a.z};
    case 7:
      return {a.x, b.y, a.z};
    default:
      return {0, 0, 0};
  }
}

// Keeps the points with axis value on the kept side of the line, adding the
// crossings of the segments that cross it.
void clipToLine(std::vector<Vec3f>& points, int axis, float value, bool keepGreater) {
  // The result grows in a second vector because each step still needs the unclipped neighbour of
  // its point. An empty list stays empty.
  std::vector<Vec3f> out;
  out.reserve(points.size() + 4);
  auto coord = [axis](const Vec3f& p) { return axis == 0 ? p.x : p.y; };
  auto inside = [&](const Vec3f& p) { return keepGreater ? coord(p) >= value : coord(p) <= value; };
  // The modulo joins the last point to the first, so the points must come in order around the
  // polygon.
  for (size_t i = 0; i < points.size(); ++i) {
    const Vec3f& p = points[i];
    const Vec3f& q = points[(i + 1) % points.size()];
    if (inside(p)) out.push_back(p);
    const float d = coord(q) - coord(p);
    // A segment running along the line has no usable crossing and would divide by nearly zero; its
    // end points have already been judged by inside().
    if (std::fabs(d) < 0.00001f) continue;
    const float t = (value - coord(p)) / d;
    // With value 1 and keepGreater set, a segment from x = 0 to x = 4 drops its start and gives t
    // = 0.25, which adds the point at x = 1 with y and z interpolated too. The strict bounds leave
    // out end points on the line, since inside() keeps those already.
    if (t > 0.0f && t < 1.0f) out.push_back(p + (q - p) * t);
  }
  points.swap(out);
}

float cameraParam(CameraNode& camera, int32_t param) { return camera.getParamF(param, 0); }

}  // namespace

// Gives the edge length in texels, a power of two. Quality 2 gives 1024 for a directional light
// and 64 for the others, whose exponent never drops below 6; quality 8 gives 65536 and 2048. Zero
// means that point and spot lights have no map.
int32_t Renderer::getShadowMapSize(const LightNode& light) const {
  const int32_t quality = std::clamp(Modules::config().shadowQuality, 0, 8);
  if (light.directional) return 1 << (quality + 8);
  if (!_omniShadowsEnabled) return 0;
  return 1 << std::max(quality + 3, 6);
}

// Replaces the shared shadow buffer, then has the lights of each scene make theirs anew. The
// lights come second because the loop may lower config.shadowQuality, and getShadowMapSize reads
// that value.
void Renderer::reallocateShadowBuffer() {
  if (_shadowRB != 0) {
    _device.destroyRenderBuffer(_shadowRB);
    _shadowRB = 0;
  }
  EngineConfig& config = Modules::config();
  // The option as it reads: off on a driver that cannot shadow.
  if (config.getOption(13) == 1.0f) {
    // Each failed attempt lowers the stored quality by one, which halves the edge, until a buffer
    // is made or the quality falls below 1. With quality 5 and a device limit of 4096, the edge of
    // 8192 is not tried, and quality 4 then asks for 4096.
    while (_shadowRB == 0) {
      const int32_t quality = config.shadowQuality;
      if (quality < 1) {
        Modules::log().writeError("No cascade buffer allocated!");
        break;
      }
      // The cap on the exponent keeps the shift in range and lets the edge fit the 32-bit values
      // used below, however large the configured quality is.
      const int64_t size = int64_t{1} << std::min(quality + 8, 30);
      // An edge past the device's textures can only fail: not asked for.
      if (size <= _device.caps().maxTexSize) {
        const auto edge = static_cast<uint32_t>(size);
        _shadowRB =
            _device.createRenderBuffer(edge, edge, TextureFormats::BGRA8, true, 0, 0, 0, false);
      }
      if (_shadowRB != 0) break;
      Modules::log().writeError(
          "Couldn't reallocate shadow cascade buffer (%d^2).  Trying with a lower resolution.",
          static_cast<int>(size));
      config.shadowQuality = quality - 1;
    }
  }
  SceneManager& scenes = Modules::sceneMan();
  for (size_t id = 0; id < scenes.sceneCount(); ++id) {
    Scene* scene = scenes.getScene(static_cast<int32_t>(id));
    if (!scene) continue;
    scene->findNodes(scene->getRoot(), "", SceneNodeTypes::Light);
    // The loop has no count to go by: it ends at the first result that is null or not a LightNode.
    for (int32_t i = 0;; ++i) {
      auto* light = dynamic_cast<LightNode*>(scene->getFindResult(i));
      if (!light) break;
      light->createShadowBuffer(static_cast<uint32_t>(getShadowMapSize(*light)));
    }
  }
}

// Fills lights in order of precedence: importance 0 first, then the sorted queue of importance 1,
// then the sorted queue of the remaining ones. This order matters later, because updateShadowMaps
// and iterateLights hand out the limited shadow places from the front of the list.
void Renderer::collectLights(int32_t, std::vector<LightNode*>& lights,
                             const std::vector<GridItem>& queryResult) {
  lights.clear();
  if (!_curCamera) return;
  const int32_t maxLights = Modules::config().maxLights;
  const Matrix4f viewProj = _curCamera->getProjMat() * _curCamera->getViewMat();
  const Vec3f cameraPos = _curCamera->getAbsPos();
  std::vector<LightQueueItem> first, rest;
  for (const GridItem& item : queryResult) {
    auto* light = dynamic_cast<LightNode*>(item.node);
    if (!light || (light->_flags & SceneNodeFlags::NoDraw) || light->radius2 == 0.0f) continue;
    // These lights skip the queues and are added even past maxLights, but they do use up places:
    // with a limit of 8 and three of them, five queued lights can follow.
    if (light->importance == 0) {
      lights.push_back(light);
      continue;
    }
    // The rectangle is in fractions of the screen, so w * h is the share covered; a directional
    // light counts as covering the whole of it.
    float coverage = 1.0f;
    if (!light->directional) {
      float x, y, w, h;
      light->computeScreenRect(viewProj, x, y, w, h);
      coverage = w * h;
    }
    const Vec3f d = light->position - cameraPos;
    (light->importance == 1 ? first : rest).push_back({coverage, d.dot(d), light});
  }
  sortLightQueue(first);
  sortLightQueue(rest);
  for (const auto* queue : {&first, &rest})
    for (const LightQueueItem& item : *queue)
      if (static_cast<int32_t>(lights.size()) < maxLights)
        lights.push_back(static_cast<LightNode*>(item.light));
}

// Runs one light loop: query, selection, depth range, shadow maps, and then the callback once for
// each light that is not culled. The shadow map, light uniforms and screen rectangle are prepared
// before the callback, which only has to draw.
void Renderer::iterateLights(int32_t sceneId, bool noShadows, const LightCallback& callback) {
  Scene* scene = Modules::sceneMan().getScene(sceneId);
  if (!scene || !_curCamera) return;
  const std::vector<GridItem> found =
      scene->queryScene(_curCamera->getFrustum(), SceneQueryFlags::QueryLights, 0, false);
  std::vector<LightNode*> lights;
  collectLights(sceneId, lights, found);
  float nearPlane = cameraParam(*_curCamera, CameraNodeParams::NearPlaneF);
  float farPlane = cameraParam(*_curCamera, CameraNodeParams::FarPlaneF);
  // Shadow resolution is spread over this range, so it is narrowed to the visible geometry first.
  // Without shadows the camera's own planes are good enough.
  if (!noShadows) computeTightNearFar(sceneId, nearPlane, farPlane);
  // Directional frusta depend on the view and are rebuilt on each call. This has to come before
  // updateShadowMaps, which culls with them and uses them to find the casters.
  for (LightNode* light : lights)
    if (light->directional) light->frustum = computeDirectionalFrustum(*light, nearPlane, farPlane);
  const int32_t maxShadowed = updateShadowMaps(lights, nearPlane, farPlane, noShadows);
  int32_t shadowed = 0;
  const Matrix4f viewProj = _curCamera->getProjMat() * _curCamera->getViewMat();
  const Vec3f cameraPos = _curCamera->getAbsPos();
  for (LightNode* light : lights) {
    // A directional light is kept without a test; the others are dropped when their frustum misses
    // the camera's.
    if (!light->directional && _curCamera->getFrustum().cullFrustum(light->frustum)) continue;
    if (!noShadows && light->shadowMapCount > 0 && light->shadowBuffer != 0) {
      // The lights with shadow maps take their places in list order: with maxShadowed 2, the third
      // one gets the default map from bindShadowMap.
      bool skip = shadowed >= maxShadowed;
      if (!light->directional && (light->position - cameraPos).length() >= kOmniShadowRange)
        skip = true;
      bindShadowMap(*light, skip);
      ++shadowed;
    } else if (!light->directional) {
      _device.setTexture(12, _defOmniShadowMap, kDefaultState);
    } else {
      _device.setTexture(12, _defShadowMap, kShadowState);
    }
    commitLightUniforms(*light);
    // The full rectangle stands for the whole screen; callbacks compare against exactly these
    // values, so they must stay exact.
    float x = 0, y = 0, w = 1, h = 1;
    if (!light->directional) light->computeScreenRect(viewProj, x, y, w, h);
    callback(*light, x, y, w, h);
    Modules::stats().incStat(104, 1.0f);
  }
}

void Renderer::drawLightGeometry(int32_t sceneId, const std::string& suffix, bool noShadows,
                                 int32_t forceLodLevel) {
  iterateLights(sceneId, noShadows, [&](LightNode& light, float x, float y, float w, float h) {
    // Exact comparison works here because iterateLights passes these literal values for a
    // directional light. Any smaller rectangle limits the pixels touched: on a framebuffer 1920
    // wide, x = 0.5 and w = 0.25 give a left edge of 960 and a width of 480.
    const bool whole = x == 0.0f && y == 0.0f && w == 1.0f && h == 1.0f;
    if (!whole) {
      const float fbW = static_cast<float>(_device.fbWidth());
      const float fbH = static_cast<float>(_device.fbHeight());
      _device.setScissorRect(
          static_cast<int32_t>(std::lround(x * fbW)), static_cast<int32_t>(std::lround(y * fbH)),
          static_cast<int32_t>(std::lround(w * fbW)), static_cast<int32_t>(std::lround(h * fbH)));
      gl::glEnable(GL_SCISSOR_TEST);
    }
    drawGeometry(sceneId, light.lightingContext + "_" + suffix, 0.0f, 1.0f, forceLodLevel, false,
                 &light.frustum);
    // Switched off after each light, since otherwise a following light that covers the whole
    // screen would be cut to this one's rectangle.
    gl::glDisable(GL_SCISSOR_TEST);
  });
}

// Draws a shape per light instead of the scene's geometry: a fullscreen quad for a directional
// light and a sphere for the others. The material context is the light's lighting context joined
// with the pipeline name, so the same material can hold variants for different pipelines.
void Renderer::drawLightShapes(int32_t sceneId, bool noShadows, Resource* material) {
  auto* lightMaterial = dynamic_cast<MaterialResource*>(material);
  const std::string pipelineName = _curPipeline ? _curPipeline->pipelineName() : std::string();
  std::string lastContext;
  iterateLights(sceneId, noShadows, [&](LightNode& light, float, float, float w, float h) {
    std::string context = light.lightingContext + "_" + pipelineName;
    if (light.directional) {
      drawFullscreenQuad(material, context);
    } else {
      // A rectangle filling the screen selects a separate context, which lets the material use
      // other states when the view may be inside the sphere.
      if (w == 1.0f && h == 1.0f) context += "_INSIDE";
      // Neighbouring lights with the same context avoid a second setMaterial, provided that this
      // material and a shader are still current.
      bool installed = _curMaterial == lightMaterial && _curShader != nullptr;
      if (context != lastContext) installed = setMaterial(lightMaterial, context);
      if (installed && _curCamera) {
        // updateShadowMaps may have left a light's matrices in place, so the camera's are set
        // again. The call also advances both uniform stamps; without that, commitGeneralUniforms
        // would return early for an unchanged shader and the sphere would be drawn with the
        // previous light's values.
        setupViewMatrices(_curCamera->getViewMat(), _curCamera->getProjMat());
        commitGeneralUniforms();
        // The sphere reaches one unit past the light's range.
        drawSphere(light.position, light.radius2 + 1.0f);
      }
    }
    lastContext = context;
  });
}

void Renderer::drawLightVolumes() {
  Scene* scene = Modules::sceneMan().getScene(0);
  if (!scene || !_curCamera || !_curShader) return;
  const std::vector<GridItem> found =
      scene->queryScene(_curCamera->getFrustum(), SceneQueryFlags::QueryLights, 0, false);
  for (const GridItem& item : found) {
    auto* light = dynamic_cast<LightNode*>(item.node);
    if (!light) continue;
    // The base radius follows from the half angle: at fov 90 the tangent is 1, so the base radius
    // equals the length radius2. At 180 the tangent has no finite value, hence the strict test and
    // the sphere for wider lights.
    if (light->fov < 180.0f) {
      drawCone(light->radius2, light->radius2 * std::tan(light->fov * 0.5f * kDegToRad),
               light->_absoluteMatrix);
    } else if (!light->directional) {
      drawSphere(light->position, light->radius2);
    }
  }
}

// Puts a texture on unit 12 in each case, so that a light without a usable map does not sample the
// one left by the light before it. The sampler state must suit the kind of light: compared depth
// for a directional one, plain values for the others.
void Renderer::bindShadowMap(const LightNode& light, bool skip) {
  if (skip || light.shadowMapCount == 0 || light.shadowBuffer == 0) {
    if (!light.directional)
      _device.setTexture(12, _defOmniShadowMap, kDefaultState);
    else
      _device.setTexture(12, _defShadowMap, kShadowState);
    return;
  }
  if (light.directional)
    _device.setTexture(12, _device.getRenderBufferTex(light.shadowBuffer, 32), kShadowState);
  else
    _device.setTexture(12, _device.getRenderBufferTex(light.shadowBuffer, 0), kDefaultState);
}

void Renderer::commitLightUniforms(const LightNode& light) {
  const float pos[4] = {light.position.x, light.position.y, light.position.z, 1.0f};
  setGlobalUniform("lightPos", GlobalUniformTypes::Float4, pos, 1);
  // Equal radii would divide by zero, so the reciprocal becomes 0 in that case. Radii of 10 and 30
  // give 0.05.
  const float span = light.radius2 - light.radius1;
  const float radii[4] = {light.radius1, light.radius2, span != 0.0f ? 1.0f / span : 0.0f, 0.0f};
  setGlobalUniform("lightRadii", GlobalUniformTypes::Float4, radii, 1);
  // The fourth component is the cosine of half the opening angle, about 0.707 at fov 90, ready to
  // be compared with a dot product against the direction.
  const float dir[4] = {light.direction.x, light.direction.y, light.direction.z,
                        std::cos(light.fov * 0.5f * kDegToRad)};
  setGlobalUniform("lightDir", GlobalUniformTypes::Float4, dir, 1);
  const float colour[3] = {light.color.x * light.colorMultiplier,
                           light.color.y * light.colorMultiplier,
                           light.color.z * light.colorMultiplier};
  setGlobalUniform("lightColor", GlobalUniformTypes::Float3, colour, 1);
  const float ambient[3] = {light.ambientColor.x, light.ambientColor.y, light.ambientColor.z};
  setGlobalUniform("lightAmbientColor", GlobalUniformTypes::Float3, ambient, 1);
  // Passes entries 1 to 4, the far ends of the splits; entry 0 is the near distance. The array
  // therefore needs five entries.
  setGlobalUniform("shadowSplitDists", GlobalUniformTypes::Float4, &light.shadowSplitDists[1], 1);
  // The uniform takes the four matrices as one run of 64 floats, 16 for each.
  float matrices[64];
  for (int i = 0; i < 4; ++i)
    std::copy(light.shadowMatrices[i].x, light.shadowMatrices[i].x + 16, matrices + i * 16);
  setGlobalUniform("shadowMats", GlobalUniformTypes::MatrixArray, matrices, 4);
  const float size = static_cast<float>(light.shadowMapSize);
  setGlobalUniform("shadowMapSize", GlobalUniformTypes::Float, &size, 1);
}

// Narrows the two distances to the part of the view that holds visible renderables. Their joined
// box is clipped to the camera frustum and the clipped points are measured along the view axis.
// Both arguments keep their values when nothing is visible or no point survives. Planes of 0.1 and
// 1000 around content from 5 to 80 become 5 and 80.
void Renderer::computeTightNearFar(int32_t sceneId, float& nearPlane, float& farPlane) {
  Scene* scene = Modules::sceneMan().getScene(sceneId);
  if (!scene || !_curCamera) return;
  const float cameraNear = nearPlane;
  // Near starts at the far end and far at the near end, so the first point measured can move both.
  float tightNear = farPlane;
  float tightFar = nearPlane;
  BoundingBox visible;
  for (const GridItem& item :
       scene->queryScene(_curCamera->getFrustum(), SceneQueryFlags::QueryRenderables, 2, false))
    visible.makeUnion(item.bounds);
  if (visible.isEmpty()) return;
  const Frustum& frustum = _curCamera->getFrustum();
  const Matrix4f& view = _curCamera->getViewMat();
  bool found = false;
  for (const Polygon& polygon : frustum.clipBox(visible)) {
    if (!polygon.points.empty()) _device.debugCapture().capturePolygon(polygon);
    for (const Vec3f& p : polygon.points) {
      // This is the third row of the view matrix applied to the point. The camera looks along
      // negative z, so the sign is turned: a view z of -12 is a distance of 12.
      const float d = -(view.x[2] * p.x + view.x[6] * p.y + view.x[10] * p.z + view.x[14]);
      tightFar = std::max(tightFar, d);
      tightNear = std::min(tightNear, d);
      found = true;
    }
  }
  if (!found) return;
  if (tightNear < cameraNear) {
    tightNear = cameraNear;
  } else {
    // A corner inside the box means that content may surround that part of the frustum, so the
    // camera's own near distance is kept rather than a farther one.
    for (int i = 0; i < 4; ++i) {
      const Vec3f& c = frustum.getCorner(i);
      if (c.x >= visible.min.x && c.x <= visible.max.x && c.y >= visible.min.y &&
          c.y <= visible.max.y && c.z >= visible.min.z && c.z <= visible.max.z) {
        tightNear = cameraNear;
        break;
      }
    }
  }
  nearPlane = tightNear;
  farPlane = tightFar;
}

// Builds a box, aligned to the light's axes, around the part of the camera view between the two
// distances. The corners are measured in light space, and the inverse view matrix carries the box
// back to world space.
Frustum Renderer::computeDirectionalFrustum(const LightNode& light, float nearPlane,
                                            float farPlane) const {
  Frustum result;
  if (!_curCamera) return result;
  CameraNode& camera = *_curCamera;
  // The camera's side planes are given at its own near distance and grow in proportion: moving
  // near from 0.1 to 5 multiplies them by 50.
  const float scale = nearPlane / cameraParam(camera, CameraNodeParams::NearPlaneF);
  Frustum view;
  view.buildViewFrustum(
      camera._absoluteMatrix, cameraParam(camera, CameraNodeParams::LeftPlaneF) * scale,
      cameraParam(camera, CameraNodeParams::RightPlaneF) * scale,
      cameraParam(camera, CameraNodeParams::BottomPlaneF) * scale,
      cameraParam(camera, CameraNodeParams::TopPlaneF) * scale, nearPlane, farPlane);
  BoundingBox box;
  for (int i = 0; i < 8; ++i) box.addPoint(light.viewMatrix * view.getCorner(i));
  // Larger z lies toward the light, so the box is stretched that way to at least 10000 to take in
  // casters between the light and the view. Light space z from -50 to 80 gives a range of 10000
  // down to -50.
  result.buildBoxFrustum(light.viewMatrix.inverted(), box.min.x, std::max(box.min.x, box.max.x),
                         box.min.y, std::max(box.min.y, box.max.y), std::max(box.max.z, 10000.0f),
                         std::min(box.min.z, 10000.0f));
  return result;
}

// Blends even spacing (lambda 0) with logarithmic spacing (lambda 1). For near 1, far 100, two
// splits and lambda 0.5, the middle is halfway between 50.5 and 10, which is 30.25. It writes
// count + 1 entries, and nearPlane must be above zero because the logarithmic part divides by it.
void Renderer::computeSplits(uint32_t count, float lambda, float nearPlane, float farPlane,
                             float* split) {
  split[0] = nearPlane;
  // Keeps the range from being empty or reversed when far is not beyond near.
  split[count] = std::max(farPlane, nearPlane + 0.01f);
  for (uint32_t i = 1; i < count; ++i) {
    const float f = static_cast<float>(i) / static_cast<float>(count);
    split[i] = (1 - lambda) * (nearPlane + (split[count] - nearPlane) * f) +
               lambda * nearPlane * std::pow(split[count] / nearPlane, f);
  }
}

// Fits an orthographic projection to one split as the light sees it. Width and height come from
// the split's corners, the depth range from the casters. Returns whether any caster falls inside
// the rectangle; crop is filled in either way, because receivers need the matrix even when nothing
// is drawn.
bool Renderer::computeCropMatrix(const BoundingBox& casters, const Frustum& splitFrustum,
                                 const Matrix4f& view, Matrix4f& crop) {
  BoundingBox rect;
  for (int i = 0; i < 8; ++i) rect.addPoint(view * splitFrustum.getCorner(i));
  // The range starts reversed, so zMin still exceeds zMax if no clipped point turns up.
  float zMin = 1000000.0f, zMax = -1000000.0f;
  if (!casters.isEmpty()) {
    Vec3f corners[8];
    for (int i = 0; i < 8; ++i) corners[i] = view * boxCorner(casters, i);
    // Each row walks around one face of the box, as clipToLine needs neighbours in sequence.
    static const int kFaces[6][4] = {{0, 1, 2, 3}, {1, 2, 6, 5}, {5, 6, 7, 4},
                                     {4, 7, 3, 0}, {6, 2, 3, 7}, {5, 4, 0, 1}};
    std::vector<Vec3f> face;
    for (const auto& f : kFaces) {
      face.assign({corners[f[0]], corners[f[1]], corners[f[2]], corners[f[3]]});
      // Clipping is in x and y alone. Depth stays open so that a caster outside the split, but
      // between it and the light, still widens the range and lands in the map.
      clipToLine(face, 0, rect.min.x, true);
      clipToLine(face, 1, rect.max.y, false);
      clipToLine(face, 0, rect.max.x, false);
      clipToLine(face, 1, rect.min.y, true);
      for (const Vec3f& p : face) zMin = std::min(zMin, p.z), zMax = std::max(zMax, p.z);
    }
  }
  const bool hasCasters = zMin <= zMax;
  // Without casters the depth range spans the split, so that everything in
  // it compares as lit against the cleared map.
  if (!hasCasters) zMin = rect.min.z, zMax = rect.max.z;
  // View z is negative in front of the light while the projection takes distances, so the ends
  // swap: z from -40 to -5 becomes near 5 and far 40.
  crop = Matrix4f::orthographic(rect.min.x, rect.max.x, rect.min.y, rect.max.y, -zMax, -zMin);
  return hasCasters;
}

// Redraws the maps that need it, up to the configured number of lights. Directional maps are drawn
// on each call because they follow the camera; cube maps only for faces marked dirty. A light
// passed over or not reached keeps its dirty marks, so its faces are still due on a later call.
int32_t Renderer::updateShadowMaps(const std::vector<LightNode*>& lights, float nearPlane,
                                   float farPlane, bool noShadows) {
  const int32_t maxShadowed = Modules::config().maxShadowCasters;
  if (noShadows || !_curCamera) return maxShadowed;
  const Vec3f cameraPos = _curCamera->getAbsPos();
  int32_t rendered = 0;
  for (LightNode* light : lights) {
    if (rendered >= maxShadowed) break;
    if (_curCamera->getFrustum().cullFrustum(light->frustum) || light->shadowMapCount == 0 ||
        light->shadowBuffer == 0)
      continue;
    if (light->directional) {
      updateShadowMap(*light, light->frustum, nearPlane, farPlane, 0);
      ++rendered;
      continue;
    }
    if ((light->position - cameraPos).length() >= kOmniShadowRange) continue;
    bool drawn = false;
    for (int32_t face = 0; face < 6; ++face) {
      if (!light->faceDirty[face]) continue;
      light->faceDirty[face] = false;
      updateShadowMap(*light, light->frustum, nearPlane, farPlane, face);
      drawn = true;
    }
    // A cube map whose faces are all current costs no drawing and does not use up the allowance.
    if (drawn) ++rendered;
  }
  return maxShadowed;
}

// Renders one map: all cascades of a directional light, or a single cube face of another light. It
// saves the render buffer and viewport and puts them back at the end, so it can run in the middle
// of a pass. The light's shadowMatrices and shadowSplitDists are left filled for the shading that
// follows.
void Renderer::updateShadowMap(LightNode& light, const Frustum& lightFrustum, float nearPlane,
                               float farPlane, int32_t cubeFace) {
  veldrin::perfmon::TimelineCounterGuard scope("updateShadowMap");
  Scene* scene = Modules::sceneMan().sceneForNode(light.getHandle());
  if (!scene || !_curCamera) return;
  CameraNode& camera = *_curCamera;
  const uint32_t previousBuffer = _device.currentRenderBuffer();
  const int32_t vp[4] = {_device.viewportX(), _device.viewportY(), _device.viewportWidth(),
                         _device.viewportHeight()};
  const RDIRenderBuffer& rb = _device.getRenderBuffer(light.shadowBuffer);
  const auto mapSize = static_cast<int32_t>(rb.width);
  _device.setViewport(0, 0, static_cast<int32_t>(rb.width), static_cast<int32_t>(rb.height));
  _device.setRenderBuffer(light.shadowBuffer,
                          static_cast<GLenum>(GL_TEXTURE_CUBE_MAP_POSITIVE_X + cubeFace));
  // Clearing obeys the write masks, so depth writes must be on before the depth clear below,
  // whatever the last material left behind.
  gl::glDepthMask(GL_TRUE);
  if (!light.directional) {
    // The face's distances start at "nothing in the way": a face left as
    // it was made holds zeros, which would shadow everything around.
    gl::glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    const float farthest[4] = {3.0e38f, 3.0e38f, 3.0e38f, 3.0e38f};
    _device.clear(ClearFlags::Color, farthest, 1.0f, 0);
  }
  // Colour writes are off from here until a material's state turns them on in applyShaderState.
  gl::glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  _device.clear(ClearFlags::Depth, nullptr, 1.0f, 0);

  // The quadrant tables below and the light's matrices have room for four cascades, so the count
  // is held to 1 to 4.
  const uint32_t n = light.directional ? std::clamp(light.shadowMapCount, 1u, 4u) : 1u;
  float* split = light.shadowSplitDists;
  computeSplits(n, light.shadowSplitLambda, nearPlane, farPlane, split);

  BoundingBox casters;
  Matrix4f shadowView;
  if (light.directional) {
    for (const GridItem& item :
         scene->queryScene(lightFrustum, SceneQueryFlags::QueryRenderables, 2, false))
      casters.makeUnion(item.bounds);
    shadowView = light.viewMatrix;
    if (!casters.isEmpty()) {
      const Vec3f centre = (casters.min + casters.max) * 0.5f;
      // Only the translation changes. The crop is measured with this same view matrix, so the
      // shift cancels out of the area covered.
      shadowView.x[12] = centre.x, shadowView.x[13] = centre.y, shadowView.x[14] = centre.z;
    }
  } else {
    shadowView = light.faceViewMatrices[cubeFace];
  }
  gl::glEnable(GL_DEPTH_TEST);
  _device.setBaseOffset(2.0f, 4.0f);
  const std::string& context = light.shadowContext;
  const int32_t contextId = getRenderContextId(context);
  const float cameraNear = cameraParam(camera, CameraNodeParams::NearPlaneF);
  const int32_t half = mapSize / 2;
  // Cascades share one map as quadrants. In a map of 2048, cascade 1 has its scissor at (1024, 0);
  // halving its clip coordinates and adding 0.5 to x and -0.5 to y puts it in that same quadrant.
  // Both tables must keep the same order.
  const int32_t origins[4][2] = {{0, 0}, {half, 0}, {half, half}, {0, half}};
  const float offsets[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
  for (uint32_t j = 0; j < n; ++j) {
    Frustum splitFrustum;
    // A box frustum takes view space z, hence the negated distances, and its sides do not widen
    // with depth.
    if (camera.isOrthographic()) {
      splitFrustum.buildBoxFrustum(
          camera._absoluteMatrix, cameraParam(camera, CameraNodeParams::LeftPlaneF),
          cameraParam(camera, CameraNodeParams::RightPlaneF),
          cameraParam(camera, CameraNodeParams::BottomPlaneF),
          cameraParam(camera, CameraNodeParams::TopPlaneF), -split[j], -split[j + 1]);
    } else {
      const float s = split[j] / cameraNear;
      splitFrustum.buildViewFrustum(
          camera._absoluteMatrix, cameraParam(camera, CameraNodeParams::LeftPlaneF) * s,
          cameraParam(camera, CameraNodeParams::RightPlaneF) * s,
          cameraParam(camera, CameraNodeParams::BottomPlaneF) * s,
          cameraParam(camera, CameraNodeParams::TopPlaneF) * s, split[j], split[j + 1]);
    }
    Matrix4f projection;
    bool draw = true;
    if (light.directional)
      draw = computeCropMatrix(casters, splitFrustum, shadowView, projection);
    else
      projection = Matrix4f::perspective(-0.1f, 0.1f, -0.1f, 0.1f, 0.1f, light.radius2);
    // Built before the projection is squeezed into its quadrant; afterwards the frustum would span
    // the whole map and find objects that belong to other cascades.
    Frustum cascadeFrustum;
    cascadeFrustum.buildViewFrustum(shadowView, projection);
    const std::vector<int32_t>& cells = scene->querySceneGrid(cascadeFrustum, 1, false);
    _device.debugCapture().captureFrustum(cascadeFrustum);
    if (n > 1) {
      gl::glEnable(GL_SCISSOR_TEST);
      _device.setScissorRect(origins[j][0], origins[j][1], half, half);
      projection = Matrix4f::translation(offsets[j][0], offsets[j][1], 0.0f) *
                   Matrix4f::scaling(0.5f, 0.5f, 1.0f) * projection;
    }
    // Kept without the bias while drawing; the bias is applied to all of them after the loop.
    light.shadowMatrices[j] = projection * shadowView;
    // Advances the uniform stamps, so a shader reused from the previous cascade uploads the new
    // matrices and light values.
    setupViewMatrices(shadowView, projection);
    commitLightUniforms(light);
    // A cascade without casters stays cleared: everything in it is lit.
    if (draw) {
      drawRenderables(scene->getSceneId(), cells, 2, context, contextId, 1);
      Modules::stats().incStat(113, 1.0f);
    }
  }
  // Turns clip coordinates from -1 to 1 into texture coordinates from 0 to 1, in depth as well, so
  // shading can look up the map directly.
  const Matrix4f bias =
      Matrix4f::translation(0.5f, 0.5f, 0.5f) * Matrix4f::scaling(0.5f, 0.5f, 0.5f);
  for (uint32_t j = 0; j < n; ++j) light.shadowMatrices[j] = bias * light.shadowMatrices[j];
  gl::glEnable(GL_CULL_FACE);
  gl::glCullFace(GL_BACK);
  // Left on, the scissor would confine later drawing to the last cascade's quadrant.
  gl::glDisable(GL_SCISSOR_TEST);
  _device.setBaseOffset(0.0f, 0.0f);
  _device.setViewport(vp[0], vp[1], vp[2], vp[3]);
  _device.setRenderBuffer(previousBuffer);
  // Needed because the mask was closed above; the pass that resumes would otherwise write no
  // colour.
  gl::glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

}  // namespace Kiln3D
