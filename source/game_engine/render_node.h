#pragma once

#include <cstdint>
#include <memory>

#include "csg/cube.h"
#include "csg/matrix4.h"
#include "csg/point.h"

namespace veldrin::json {
class Node;
}  // namespace veldrin::json

namespace veldrin::game_engine {

// The 3-D engine's scene-node handle; 0 is none.
using K3DNode = int32_t;
// The 3-D engine's resource handle; 0 is none.
using K3DRes = int32_t;

class RenderModel;
class DebugShapesNode;
class Camera;
class Light;
class RenderParticleSystem;
class Billboard;
class TextNode;

// The client's handle on one node of the 3-D engine's scene graph. Held by
// shared pointer; made only by the factories of a parent node. Every
// derived interface derives virtually from this one. Any reference finds
// the owning pointer again (Lua's converters do so for every kind).
class RenderNode : public std::enable_shared_from_this<RenderNode> {
 public:
  enum NodeType {
    UNKNOWN = 0,
    GROUP = 1,
    MODEL = 2,
    MESH = 3,
    JOINT = 4,
    LIGHT = 5,
    CAMERA = 6,
    PARTICLE_SYSTEM = 7,
    BILLBOARD = 8,
    TEXT = 9,
    DEBUG_SHAPES = 10,
  };

  virtual ~RenderNode() = default;

  // Releases the engine node; owned children that others still hold move to
  // the scene's parking group.
  virtual void Destroy() = 0;
  virtual K3DNode GetNode() const = 0;
  virtual NodeType GetType() const = 0;
  virtual const char* GetName() const = 0;
  virtual void SetName(const char* name) = 0;
  // Hidden nodes are neither drawn nor hit by ray queries; children keep
  // their own flags.
  virtual void SetVisible(bool visible) = 0;
  // The whole subtree.
  virtual void SetCastsShadows(bool casts) = 0;
  // World space, after the scene is brought up to date.
  virtual csg::Cube<double, 3> GetAABB() const = 0;
  virtual void SetAABB(const csg::Cube<double, 3>& box) = 0;
  virtual void SetCanQuery(bool canQuery) = 0;
  virtual std::shared_ptr<RenderNode> GetParent() const = 0;
  virtual void SetParent(std::shared_ptr<RenderNode> parent) = 0;
  // Empty past the last child.
  virtual std::shared_ptr<RenderNode> GetChild(int index) const = 0;
  // The node lives at least until this one is destroyed.
  virtual void KeepAlive(std::shared_ptr<RenderNode> node) = 0;
  virtual csg::Point<double, 3> GetPosition() const = 0;
  virtual void SetPosition(const csg::Point<double, 3>& position) = 0;
  // Degrees about x, y and z.
  virtual void SetRotation(const csg::Point<double, 3>& angles) = 0;
  virtual void SetScale(const csg::Point<double, 3>& scale) = 0;
  // Translation, rotation in degrees, scale.
  virtual void SetTransform(float tx, float ty, float tz, float rx, float ry, float rz, float sx,
                            float sy, float sz) = 0;
  virtual void SetTransform(const csg::Matrix4& matrix) = 0;
  // The relative matrix.
  virtual csg::Matrix4 GetTransform() const = 0;
  // A null pointer skips its value.
  virtual void GetTransformComponents(float* tx, float* ty, float* tz, float* rx, float* ry,
                                      float* rz, float* sx, float* sy, float* sz) const = 0;
  virtual void GetWorldTransformComponents(float* tx, float* ty, float* tz, float* rx, float* ry,
                                           float* rz, float* sx, float* sy, float* sz) const = 0;

  virtual std::shared_ptr<RenderNode> AddGroupNode(const char* name) = 0;
  // Three floats a position, 32-bit indices, three 16-bit integers a
  // normal, tangent and bitangent, two floats a texture coordinate; all but
  // positions and indices may be null.
  virtual std::shared_ptr<RenderModel> AddModel(const char* name, int numVertices,
                                                int numTriangleIndices, const float* positions,
                                                const uint32_t* indices, const int16_t* normals,
                                                const int16_t* tangents, const int16_t* bitangents,
                                                const float* texCoords1,
                                                const float* texCoords2) = 0;
  virtual std::shared_ptr<RenderModel> AddRenderModel(const char* name) = 0;
  virtual std::shared_ptr<DebugShapesNode> AddDebugShapesNode(const char* name) = 0;
  virtual std::shared_ptr<Camera> AddCamera(const char* name) = 0;
  virtual std::shared_ptr<Light> AddDirectionalLight(const char* name) = 0;
  virtual std::shared_ptr<Light> AddAnimatedLight(const char* name, const char* resource) = 0;
  // name: the cubemitter resource, the path of its description.
  virtual std::shared_ptr<RenderParticleSystem> AddParticleSystem(const char* name) = 0;
  // colour: red, green, blue, alpha from 0 to 1.
  virtual std::shared_ptr<Billboard> AddBillboard(int screenSpace, const json::Node& material,
                                                  const char* name, float width, float height,
                                                  float xOffset, float yOffset,
                                                  const csg::Point<double, 4>& colour) = 0;
  // name: the text shown.
  virtual std::shared_ptr<TextNode> AddTextNode(const char* name) = 0;
};

}  // namespace veldrin::game_engine
