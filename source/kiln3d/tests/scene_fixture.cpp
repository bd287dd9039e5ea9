#include "kiln3d/tests/scene_fixture.h"

namespace Kiln3D::testing {

namespace {

// The cast is unchecked, so camera nodes have to be TestCamera objects. The pointer leads into the
// node and is valid only as long as the node lives.
const Frustum* cameraFrustum(const SceneNode& node) {
  return &static_cast<const TestCamera&>(node).frustum;
}

}  // namespace

TestRenderable::TestRenderable(const TestRenderableTpl& tpl) : SceneNode(tpl), localBox(tpl.box) {
  _renderable = true;
  ++live;
}

TestRenderable::~TestRenderable() {
  --live;
  // Null unless a test sets it; that test must set it back to null before its vector goes away.
  if (deleted) deleted->push_back(_name);
}

bool TestRenderable::canAttach(const SceneNode& parent) const {
  // Other types accept any parent. A picky node under a group gives false, under another picky
  // node true.
  return _nodeType != kPickyType || parent._nodeType == kPickyType;
}

bool TestRenderable::checkIntersection(const Vec3f& rayOrig, const Vec3f& rayDir, Vec3f& intsPos,
                                       Vec3f& intsNorm, bool& nearerBias) const {
  const float length = rayDir.length();
  // The direction is normalized so that the entry value is a distance and can be compared with the
  // ray's length. From (-5, 0.5, 0.5) along (10, 0, 0) to a box starting at x = 0, it is 5 of 10,
  // and the hit is at (0, 0.5, 0.5).
  const float t = rayBoxEntry(_bBox, rayOrig, rayDir.normalized());
  if (t < 0.0f || t > length) return false;
  intsPos = rayOrig + rayDir.normalized() * t;
  // The normal points up whichever face was hit.
  intsNorm = Vec3f(0.0f, 1.0f, 0.0f);
  nearerBias = biasNearer;
  return true;
}

void TestRenderable::onPostUpdate() {
  ++postUpdates;
  // An empty box is copied unmoved, wherever the node stands.
  if (localBox.isEmpty()) {
    _bBox = localBox;
    return;
  }
  // Rotation and scale have no effect on the box: 0 to 1 in x with a translation of 1 becomes 1 to
  // 2.
  const Vec3f t = _absoluteMatrix.getTrans();
  _bBox = BoundingBox(localBox.min + t, localBox.max + t);
}

TestLight::TestLight(const TestLightTpl& tpl)
    : SceneNode(tpl), radius2(tpl.radius2), directional(tpl.directional) {}

int32_t TestLight::getParamI(int32_t param) {
  if (param == 511) return directional ? 1 : 0;
  return SceneNode::getParamI(param);
}

float TestLight::getParamF(int32_t param, int32_t compIdx) {
  if (param == 501) return radius2;
  return SceneNode::getParamF(param, compIdx);
}

void TestLight::onPostUpdate() {
  // A directional light gets no box here and keeps the one it was constructed with.
  if (directional) return;
  const Vec3f p = _absoluteMatrix.getTrans();
  // The radius is used as a plain length: 10 at the origin gives a box from -10 to 10 on each
  // axis.
  const Vec3f r(radius2, radius2, radius2);
  _bBox = BoundingBox(p - r, p + r);
}

SceneTest::SceneTest() {
  // The factory casts without a check, so templates of this type have to be TestRenderableTpl
  // objects.
  sceneMan().registerType(
      kTestRenderableType, "TestRenderable", nullptr,
      [](const SceneNodeTpl& tpl) -> SceneNode* {
        return new TestRenderable(static_cast<const TestRenderableTpl&>(tpl));
      },
      nullptr, nullptr);
  sceneMan().registerType(
      kPickyType, "Picky", nullptr,
      [](const SceneNodeTpl& tpl) -> SceneNode* {
        return new TestRenderable(static_cast<const TestRenderableTpl&>(tpl));
      },
      nullptr, nullptr);
  sceneMan().registerType(
      SceneNodeTypes::Light, "Light", nullptr,
      [](const SceneNodeTpl& tpl) -> SceneNode* {
        return new TestLight(static_cast<const TestLightTpl&>(tpl));
      },
      nullptr, nullptr);
  sceneMan().registerType(
      SceneNodeTypes::Camera, "Camera", nullptr,
      [](const SceneNodeTpl& tpl) -> SceneNode* { return new TestCamera(tpl); }, nullptr, nullptr);
  sceneMan().setCameraFrustum(cameraFrustum);
}

SceneNode* SceneTest::addGroup(SceneNode& parent, const std::string& name) {
  // A refused node yields handle 0, which resolves to null. The scene manager has deleted it by
  // then, so the helper frees nothing.
  const NodeHandle handle = sceneMan().addNode(new GroupNode(GroupNodeTpl(name)), parent);
  return sceneMan().resolveNodeHandle(handle);
}

TestRenderable* SceneTest::addRenderable(SceneNode& parent, const std::string& name,
                                         const BoundingBox& box) {
  const NodeHandle handle =
      sceneMan().addNode(new TestRenderable(TestRenderableTpl(name, box)), parent);
  return static_cast<TestRenderable*>(sceneMan().resolveNodeHandle(handle));
}

TestLight* SceneTest::addLight(SceneNode& parent, const std::string& name, float radius2,
                               bool directional) {
  const NodeHandle handle =
      sceneMan().addNode(new TestLight(TestLightTpl(name, radius2, directional)), parent);
  return static_cast<TestLight*>(sceneMan().resolveNodeHandle(handle));
}

TestCamera* SceneTest::addCamera(SceneNode& parent, const std::string& name) {
  const NodeHandle handle =
      sceneMan().addNode(new TestCamera(SceneNodeTpl(SceneNodeTypes::Camera, name, {})), parent);
  return static_cast<TestCamera*>(sceneMan().resolveNodeHandle(handle));
}

BoundingBox Box(float x0, float y0, float z0, float x1, float y1, float z1) {
  return BoundingBox(Vec3f(x0, y0, z0), Vec3f(x1, y1, z1));
}

Frustum FrustumAt(float x, float y, float z, float farPlane) {
  Frustum frustum;
  frustum.buildViewFrustum(Matrix4f::translation(x, y, z), 90.0f, 1.0f, 1.0f, farPlane);
  return frustum;
}

}  // namespace Kiln3D::testing
