#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kiln3d/camera_node.h"
#include "kiln3d/light_node.h"
#include "kiln3d/pipeline_resource.h"
#include "kiln3d/tests/pixel_check.h"
#include "kiln3d/tests/soft_raster.h"

namespace Kiln3D::testing {

// Stands in for the mesh types: a unit cube (-0.5 to 0.5) or a unit plane
// (y = 0, facing up) in the voxel vertex format, drawn with one record or
// as a member of an instance surface.
constexpr int32_t kTestMeshType = 93;

// Grid: the plane as kGridCells x kGridCells quads (100,352 triangles).
enum class TestShape { Cube, Plane, Grid };
constexpr int kGridCells = 224;

// Forward and deferred pipelines over the test mesh type, with the lights
// and shaders of the pixel tests: an ambient term and per light a Lambert
// term with its shadow. Frames are kSize x kSize at the bottom left of the
// back buffer.
class FrameScene {
 public:
  static constexpr int kSize = 128;
  static constexpr float kAmbient = 0.2f;

  FrameScene();
  ~FrameScene();
  FrameScene(const FrameScene&) = delete;
  FrameScene& operator=(const FrameScene&) = delete;

  // Node at pos, scaled; instanced nodes of one colour and shape share one
  // surface.
  SceneNode* add(TestShape shape, const Vec3f& pos, const Vec3f& scale, const Vec3f& albedo,
                 bool instanced = false);
  // Looks from eye at target, 60 degrees, near 1, far 200.
  CameraNode& camera(const Vec3f& eye, const Vec3f& target);
  // Directional: along direction; omni: fov 180. Shadows with count maps.
  LightNode& addLight(RasterLight::Kind kind, const Vec3f& position, const Vec3f& direction,
                      const Vec3f& colour, float radius, uint32_t shadowMaps, float fov = 90.0f);

  // Removes the nodes and lights; resources stay.
  void reset();

  // The device buffers of a shape: vertices in the voxel format, 16-bit
  // indices.
  struct Buffers {
    uint32_t vertices = 0, indices = 0;
    int32_t indexCount = 0;
  };
  Buffers buffers(TestShape shape) const;

  PipelineResource& forward() { return *_forward; }
  PipelineResource* deferred() { return _deferred; }  // null without float targets
  // Renders one view, ends the frame and reads it back.
  Image render(PipelineResource& pipeline);
  // The same scene on the CPU.
  RasterFrame reference() const;

 private:
  struct Object {
    TestShape shape;
    Matrix4f world;
    Vec3f albedo;
  };
  struct Geometry;

  std::string material(const Vec3f& albedo);
  void loadShaders();

  std::unique_ptr<Geometry> _cube;
  std::unique_ptr<Geometry> _plane;
  std::unique_ptr<Geometry> _grid;
  std::vector<Object> _objects;
  std::vector<RasterLight> _lights;
  CameraNode* _camera = nullptr;
  PipelineResource* _forward = nullptr;
  PipelineResource* _deferred = nullptr;
  std::vector<std::pair<Vec3f, std::string>> _materialsByColour;
};

}  // namespace Kiln3D::testing
