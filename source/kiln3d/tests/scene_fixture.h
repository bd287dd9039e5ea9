#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kiln3d/frustum.h"
#include "kiln3d/resource.h"
#include "kiln3d/scene.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/scene_node.h"
#include "kiln3d/tests/core_modules.h"

namespace Kiln3D::testing {

// Stands in for the drawable types: its world box is its local box moved by
// the absolute translation, and a ray hits it where it enters that box.
constexpr int32_t kTestRenderableType = 90;
// Accepts only parents of its own type, as meshes do.
constexpr int32_t kPickyType = 91;

struct TestRenderableTpl : SceneNodeTpl {
  TestRenderableTpl(const std::string& name_, const BoundingBox& box_,
                    int32_t type_ = kTestRenderableType)
      : SceneNodeTpl(type_, name_, {}), box(box_) {}
  BoundingBox box;
};

class TestRenderable : public SceneNode {
 public:
  explicit TestRenderable(const TestRenderableTpl& tpl);
  ~TestRenderable() override;

  bool canAttach(const SceneNode& parent) const override;
  bool checkIntersection(const Vec3f& rayOrig, const Vec3f& rayDir, Vec3f& intsPos, Vec3f& intsNorm,
                         bool& nearerBias) const override;
  void onPostUpdate() override;

  BoundingBox localBox;
  bool biasNearer = false;
  int postUpdates = 0;
  // Counts live nodes, so tests catch leaks and double deletes.
  static inline int live = 0;
  // Appended to by destructors: the order in which nodes went.
  static inline std::vector<std::string>* deleted = nullptr;
};

// A light as the spatial graph sees it: parameters 501 (range) and 511
// (directional).
struct TestLightTpl : SceneNodeTpl {
  TestLightTpl(const std::string& name_, float radius2_, bool directional_)
      : SceneNodeTpl(SceneNodeTypes::Light, name_, {}),
        radius2(radius2_),
        directional(directional_) {}
  float radius2;
  bool directional;
};

class TestLight : public SceneNode {
 public:
  explicit TestLight(const TestLightTpl& tpl);
  int32_t getParamI(int32_t param) override;
  float getParamF(int32_t param, int32_t compIdx) override;
  // The box of its range around its position.
  void onPostUpdate() override;

  float radius2;
  bool directional;
};

// A camera node whose frustum a test sets directly.
class TestCamera : public SceneNode {
 public:
  explicit TestCamera(const SceneNodeTpl& tpl) : SceneNode(tpl) {}
  Frustum frustum;
};

// A resource of the material type, added without a registered factory.
class TestMaterial : public Resource {
 public:
  explicit TestMaterial(const std::string& name) : Resource(ResourceTypes::Material, name, 0) {}
};

// The GL-free modules with the test node types registered in every scene.
class SceneTest : public CoreModulesTest {
 protected:
  SceneTest();

  SceneManager& sceneMan() { return Modules::sceneMan(); }
  Scene& scene0() { return *sceneMan().getScene(0); }
  SceneNode& root(int32_t sceneId = 0) { return sceneMan().getScene(sceneId)->getRoot(); }

  // The new node, or null when it was refused.
  SceneNode* addGroup(SceneNode& parent, const std::string& name);
  TestRenderable* addRenderable(SceneNode& parent, const std::string& name, const BoundingBox& box);
  TestLight* addLight(SceneNode& parent, const std::string& name, float radius2, bool directional);
  TestCamera* addCamera(SceneNode& parent, const std::string& name);
};

BoundingBox Box(float x0, float y0, float z0, float x1, float y1, float z1);
// Looks from (x, y, z) towards -z with a 90-degree view, 1 to far.
Frustum FrustumAt(float x, float y, float z, float farPlane = 1000.0f);

}  // namespace Kiln3D::testing
