#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kiln3d/bounding_box.h"
#include "kiln3d/counted_resource_ref.h"
#include "kiln3d/matrix4f.h"

namespace Kiln3D {

class Scene;
class SceneNode;
class AttributeMap;
class XmlNode;

// Node handle: the scene id in the upper 6 bits, a serial in the lower 26;
// 0 names no node.
using NodeHandle = uint32_t;

namespace SceneNodeTypes {
constexpr int32_t Undefined = 0;  // a reference to a scene graph resource
constexpr int32_t Group = 1;
constexpr int32_t Model = 2;
constexpr int32_t Mesh = 3;
constexpr int32_t Joint = 4;
constexpr int32_t Light = 5;
constexpr int32_t Camera = 6;
constexpr int32_t VoxelModel = 8;
constexpr int32_t VoxelMesh = 9;
constexpr int32_t HudWorldspaceRect = 10;
constexpr int32_t HudScreenspaceRect = 11;
constexpr int32_t Instance = 13;
constexpr int32_t InstanceWithInstancing = 14;
constexpr int32_t InstanceWithFallback = 15;
constexpr int32_t ProjectorNode = 16;
constexpr int32_t VoxelJointNode = 17;
}  // namespace SceneNodeTypes

namespace ResourceTypes {
constexpr int32_t SceneGraph = 1;
constexpr int32_t Geometry = 2;
constexpr int32_t Material = 4;
}  // namespace ResourceTypes

namespace SceneNodeParams {
constexpr int32_t NameStr = 1;
constexpr int32_t AttachmentStr = 2;
constexpr int32_t QueryFlagsI = 3;
constexpr int32_t MatResI = 4;
}  // namespace SceneNodeParams

namespace SceneNodeFlags {
constexpr uint32_t NoDraw = 1;
constexpr uint32_t NoCastShadow = 2;
constexpr uint32_t NoRayQuery = 4;
constexpr uint32_t NoCullClass = 8;
constexpr uint32_t NoShadowNotify = 16;
}  // namespace SceneNodeFlags

namespace SceneNodeDirtyKind {
constexpr uint32_t Ancestors = 1;
constexpr uint32_t Children = 2;
}  // namespace SceneNodeDirtyKind

enum class FlagMode { Set = 0, Add = 1, Remove = 2, Inherit = 3 };

// "(flags (5): NoDraw NoRayQuery )", as the scene's log lines write flags.
std::string flagText(uint32_t flags);

// What a node is built from. A template owns its child templates.
struct SceneNodeTpl {
  SceneNodeTpl(int32_t type_, const std::string& name_, CountedResourceRef<> material_)
      : type(type_), name(name_), material(std::move(material_)) {}
  virtual ~SceneNodeTpl() = default;

  int32_t type;
  std::string name;
  Vec3f trans;
  Vec3f rot;  // degrees about x, y and z
  Vec3f scale{1.0f, 1.0f, 1.0f};
  std::string attachmentString;
  std::vector<std::unique_ptr<SceneNodeTpl>> children;
  CountedResourceRef<> material;
  CountedResourceRef<> resource2;  // used by the types that need a second resource
};

struct GroupNodeTpl : SceneNodeTpl {
  explicit GroupNodeTpl(const std::string& name_, CountedResourceRef<> material_ = {})
      : SceneNodeTpl(SceneNodeTypes::Group, name_, std::move(material_)) {}
};

// Instantiating it instantiates the referenced scene graph's root template
// in its place.
struct ReferenceNodeTpl : SceneNodeTpl {
  ReferenceNodeTpl(const std::string& name_, CountedResourceRef<> sceneGraph_)
      : SceneNodeTpl(SceneNodeTypes::Undefined, name_, {}), sceneGraph(std::move(sceneGraph_)) {}
  CountedResourceRef<> sceneGraph;
};

// Identifies a node's render queue.
struct RenderKey {
  Resource* material = nullptr;
  Resource* geometry = nullptr;
  const SceneNode* owner = nullptr;
  float modelScale = -1.0f;
  uint32_t hash = 0;
};

// The base of every node of a scene. Nodes are made by their type's factory
// and attached, moved and removed only by their scene, which owns them; a
// node owns neither its children nor anything of the scene, and its
// destructor touches neither.
class SceneNode {
 public:
  explicit SceneNode(const SceneNodeTpl& tpl);
  virtual ~SceneNode();
  SceneNode(const SceneNode&) = delete;
  SceneNode& operator=(const SceneNode&) = delete;

  // Parameter slots; an id no type serves reports through Modules::setError
  // and answers -2147483648, NaN, "" or null.
  virtual int32_t getParamI(int32_t param);
  virtual void setParamI(int32_t param, int32_t value);
  virtual float getParamF(int32_t param, int32_t compIdx);
  virtual void setParamF(int32_t param, int32_t compIdx, float value);
  virtual std::string getParamStr(int32_t param);
  virtual void setParamStr(int32_t param, const std::string& value);
  virtual void* mapParamV(int32_t param);
  virtual void unmapParamV(int32_t param, int32_t mappedLength);

  virtual bool canAttach(const SceneNode& parent) const;
  // The segment from rayOrig to rayOrig + rayDir; a type with a hit fills
  // the point and normal, and sets nearerBias to be listed 0.01 nearer.
  virtual bool checkIntersection(const Vec3f& rayOrig, const Vec3f& rayDir, Vec3f& intsPos,
                                 Vec3f& intsNorm, bool& nearerBias) const;
  virtual uint64_t getMemoryUsage() const;
  // After the absolute matrix and effective flags are set, before the
  // children; drawable types recompute _bBox here.
  virtual void onPostUpdate() {}
  virtual void onFinishedUpdate() {}
  virtual void onAttach(SceneNode& parentNode) { (void)parentNode; }
  virtual void onDetach(SceneNode& parentNode) { (void)parentNode; }
  // First thing of setTransform (asMatrix false) and setTransformMatrix,
  // whether or not the matrix changes: animated types keep an explicit pose
  // through the next animation pass.
  virtual void onTransformSet(bool asMatrix) { (void)asMatrix; }

  void setFlags(uint32_t flags, bool recursive);
  void toggleFlags(uint32_t flags, bool on, bool recursive);
  void applyFlags(uint32_t flags, FlagMode mode, bool recursive);
  bool checkTransformed(bool reset);

  // Rotation in degrees. Unchanged values mark nothing; a non-finite result
  // is refused and logged, and the node keeps its matrix.
  void setTransform(const Vec3f& trans, const Vec3f& rot, const Vec3f& scale);
  void setTransformMatrix(const float* mat4x4);
  // Out pointers may be null. The first and the last bring the scene up to
  // date first when the node is dirty.
  void getTransform(Vec3f* trans, Vec3f* rot, Vec3f* scale);
  void getTransformFast(Vec3f* trans, Vec3f* rot, Vec3f* scale) const;
  void getAbsoluteTransform(Vec3f* trans, Vec3f* rot, Vec3f* scale);
  void getTransMatrices(const float** relMat, const float** absMat);

  // Re-file the node in its scene's render queues when the key changes.
  void setKeyMaterial(Resource* material);
  void setKeyGeometry(Resource* geometry);
  void setKeyModelScale(float modelScale);

  void markDirty(uint32_t dirtyKind);
  void markChildrenDirty();
  void setAABB(const BoundingBox& box, bool markAncestors);
  // Absolute matrices top-down through the marked nodes, then the scene's
  // spatial entries of each visited node bottom-up.
  void updateSubtree(Scene& scene);

  const std::string& getName() const { return _name; }
  NodeHandle getHandle() const { return _handle; }
  int32_t getType() const { return _nodeType; }
  int32_t getGridId() const { return _gridId; }
  SceneNode* getParent() const { return _parent; }
  const std::vector<SceneNode*>& getChildren() const { return _children; }
  const BoundingBox& getBBox() const { return _bBox; }

  Matrix4f _relativeMatrix;
  Matrix4f _absoluteMatrix;
  SceneNode* _parent = nullptr;
  int32_t _nodeType;
  NodeHandle _handle = 0;
  int32_t _gridId = 3;
  int32_t _gridPos = -1;
  int32_t _parentPos = -1;
  bool _batchRegistered = false;
  bool _batchExcluded = false;
  std::vector<std::pair<uint8_t, int32_t>> _batchSlots;  // sorted by context
  CountedResourceRef<> _material;
  uint32_t _flags = 0;
  int32_t _queryFlags = 0;
  uint32_t _effectiveFlags = 0;
  RenderKey _renderKey;
  int32_t _dirtyState = 2;
  // Milliseconds of the 64-bit counter, so that nothing stalls at a wrap.
  uint64_t _lastChangeTime = ~uint64_t{0};
  bool _transformed = true;
  bool _renderable = false;
  uint32_t _batchMode = 1;
  BoundingBox _bBox;
  std::vector<SceneNode*> _children;
  std::vector<bool> _childUpToDate;
  std::string _name;
  std::string _attachment;

 private:
  // Brings the node's scene up to date when the node is dirty.
  void updateIfDirty();
  void onKeyChanged(const RenderKey& oldKey);
  bool setRelativeMatrix(const Matrix4f& mat);
};

// A node that only groups others; every scene's root is one.
class GroupNode : public SceneNode {
 public:
  explicit GroupNode(const SceneNodeTpl& tpl) : SceneNode(tpl) {}

  // The registry's functions of type 1.
  static SceneNodeTpl* parsingFunc(const AttributeMap& attributes);
  static SceneNode* factoryFunc(const SceneNodeTpl& tpl);
};

// Milliseconds since the counter's start, in 64 bits.
uint64_t sceneClockMs();

}  // namespace Kiln3D
