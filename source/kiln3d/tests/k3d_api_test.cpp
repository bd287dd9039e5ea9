/*
 * Calls the k3d functions as a client would and checks above all what they give back for a bad
 * handle. Those checks are tables: a row pairs a call, wrapped in a lambda, with the text its
 * report must carry, and ExpectBadHandleReports runs the rows and demands one log entry and one
 * raised error flag for each. The other tests cover start and release, resources, nodes,
 * selection, statistics and scratch strings. Handles are plain integers with 0 for none. Reading
 * the error flag clears it, so a test that provokes an error reads the flag before it later
 * expects none.
 */
#include "kiln3d/k3d_api.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "csg/color.h"
#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "kiln3d/camera_node.h"
#include "kiln3d/frustum.h"
#include "kiln3d/instance_geometry_resource.h"
#include "kiln3d/instance_node.h"
#include "kiln3d/k3d_extension_api.h"
#include "kiln3d/k3d_node_api.h"
#include "kiln3d/renderer.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/stat_manager.h"
#include "kiln3d/tests/recorded_engine.h"
#include "kiln3d/voxel_geometry_resource.h"
#include "kiln3d/voxel_mesh_node.h"
#include "kiln3d/voxel_model_node.h"
#include "lib/json/node.h"
#include "protocols/veldrin.pb.h"

namespace Kiln3D::testing {
namespace {

using veldrin::testing::LogFile;
using veldrin::testing::ScopedCategoryLevel;

// The failure value has all bits set, which is a NaN, and a NaN is unequal even to itself. The
// bits are therefore compared as an integer; memcpy gets at them without breaking the aliasing
// rules.
bool IsFailedFloat(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits == 0xFFFFFFFFu;
}

class ApiTest : public RecordedEngineTest {
 protected:
  // The tests count log entries, so the level of the engine's general category is set for as long
  // as the fixture lives.
  ApiTest() : level_(veldrin::log::categories.kiln.general, 4) {}

  // Looked up anew on each call, because some tests release the engine and start it again, and
  // then need the root of the new one.
  int32_t root() const { return k3dGetSceneRootNode(0); }
  // A material and a texture, neither loaded: enough for the type checks.
  int32_t material() { return k3dAddResource(4, "api.material.json", 256); }
  // The name is fixed and a name can be used for one texture only, so a second call within a test
  // gives 0.
  int32_t texture() { return k3dCreateTexture("apiTex", 4, 4, 1, 0); }
  // Gives a handle that once named a node, as opposed to a number that never did.
  int32_t staleNode() {
    const int32_t node = k3dAddGroupNode(root(), "gone");
    k3dRemoveNode(node);
    return node;
  }
  // The reference has to be dropped first, since the release that follows clears out only what is
  // unused. After both, the handle names nothing.
  int32_t staleResource() {
    const int32_t res = k3dAddResource(4, "gone.material.json", 256);
    k3dRemoveResource(res);
    k3dReleaseUnusedResources();
    return res;
  }

  ScopedCategoryLevel level_;
};

// One call with a handle that resolves to nothing: whether it gave the
// neutral result, and the text its report must carry.
struct BadHandleCase {
  // Searched for in the log. It can name another function than the one called:
  // k3dGetResInitialName, for one, reports as k3dGetResName, and k3dIsResLoaded under its own
  // name.
  const char* text;
  // Makes the call and says whether the result was the neutral one. Where a call returns nothing,
  // the comma operator supplies true, and the row then rests on the error flag and the log alone.
  std::function<bool(int32_t handle)> neutral;
};

// The lambdas outlive this function inside the returned table, so they capture f and i by value; a
// reference would dangle. Those that hand out a pointer for writing are mutable, as they write to
// their own copy.
std::vector<BadHandleCase> ResourceCases() {
  float f = 0;
  int i = 0;
  return {
      {"Invalid resource handle in k3dCloneResource",
       [](int32_t h) { return k3dCloneResource(h, "c") == 0; }},
      {"Invalid resource handle in k3dRemoveResource",
       [](int32_t h) { return k3dRemoveResource(h) == -1; }},
      {"Invalid resource handle in k3dLoadResource",
       [](int32_t h) { return !k3dLoadResource(h, "x", 1); }},
      {"Invalid resource handle in k3dUnloadResource",
       [](int32_t h) { return k3dUnloadResource(h), true; }},
      {"Invalid resource handle in k3dGetResType", [](int32_t h) { return k3dGetResType(h) == 0; }},
      {"Invalid resource handle in k3dGetResName",
       [](int32_t h) { return std::string(k3dGetResName(h)).empty(); }},
      {"Invalid resource handle in k3dGetResName",
       [](int32_t h) { return std::string(k3dGetResInitialName(h)).empty(); }},
      {"Invalid node handle in k3dGetResFlags", [](int32_t h) { return k3dGetResFlags(h) == 0; }},
      {"Invalid resource handle in k3dIsResLoaded", [](int32_t h) { return !k3dIsResLoaded(h); }},
      {"Invalid resource handle in k3dGetResElemCount",
       [](int32_t h) { return k3dGetResElemCount(h, 401) == 0; }},
      {"Invalid resource handle in k3dFindResElem",
       [](int32_t h) { return k3dFindResElem(h, 401, 404, nullptr) == -1; }},
      {"Invalid resource handle in k3dGetResParamI",
       [](int32_t h) { return k3dGetResParamI(h, 0, 0, 0) == INT32_MIN; }},
      {"Invalid resource handle in k3dSetResParamI",
       [](int32_t h) { return k3dSetResParamI(h, 0, 0, 0, 1), true; }},
      {"Invalid resource handle in k3dGetResParamF",
       [](int32_t h) { return IsFailedFloat(k3dGetResParamF(h, 0, 0, 0, 0)); }},
      {"Invalid resource handle in k3dSetResParamF",
       [](int32_t h) { return k3dSetResParamF(h, 0, 0, 0, 0, 1.0f), true; }},
      {"Invalid resource handle in k3dGetResParamStr",
       [](int32_t h) { return std::string(k3dGetResParamStr(h, 0, 0, 0)).empty(); }},
      {"Invalid resource handle in k3dSetResParamStr",
       [](int32_t h) { return k3dSetResParamStr(h, 0, 0, 0, nullptr), true; }},
      {"Invalid resource handle in k3dMapResStream",
       [](int32_t h) { return k3dMapResStream(h, 0, 0, 0, true, false) == nullptr; }},
      {"Invalid resource handle in k3dUnmapResStream",
       [](int32_t h) { return k3dUnmapResStream(h, 0), true; }},
      {"Invalid resource handle in k3dUnmapPixelBufferRects",
       [](int32_t h) { return !k3dUnmapPixelBufferRects(h, 1, nullptr, 0); }},
      {"Invalid resource handle in k3dCopyBufferToBuffer",
       [](int32_t h) { return !k3dCopyBufferToBuffer(h, h, 0, 0, 1, 1); }},
      {"Invalid resource handle in k3dGetTextureData",
       [i](int32_t h) mutable { return !k3dGetTextureData(h, &i, &i, &i, nullptr, 0); }},
      {"Invalid resource handle in k3dGetRenderTargetData",
       [](int32_t h) {
         // Pipeline 0 names the back buffer.
         const int32_t pipeline = h == 0 ? 0x7FFFFFF1 : h;
         // Handle 0 is a valid request for this call, so it's swapped for a number that resolves
         // to nothing. The other bad handles pass through unchanged.
         return !k3dGetRenderTargetData(pipeline, "x", 0, nullptr, nullptr, nullptr, nullptr, 0);
       }},
      {"Invalid resource handle in k3dResizePipelineBuffers",
       [](int32_t h) { return k3dResizePipelineBuffers(h, 8, 8), true; }},
      {"Invalid resource handle in k3dSetMaterialUniform",
       [](int32_t h) { return !k3dSetMaterialUniform(h, "u", 1, 2, 3, 4); }},
      {"Invalid resource handle in k3dSetMaterialUniform",
       [f](int32_t h) { return !k3dSetMaterialArrayUniform(h, "u", &f, 1); }},
      {"Invalid resource handle in k3dSetMaterialSampler",
       [](int32_t h) { return !k3dSetMaterialSampler(h, "s", "t", 0, 0, 0); }},
      {"Invalid resource handle in k3dSetMaterialSamplerJson",
       [](int32_t h) { return !k3dSetMaterialSamplerJson(h, nullptr); }},
      {"Invalid resource handle in k3dShowOverlays",
       [f](int32_t h) {
         // The call returns nothing, so the neutral result is that no batch was queued. The handle
         // has to be turned down before the vertices are read, because f is a single float.
         k3dShowOverlays(&f, 1, 1, 1, 1, 1, h, 0);
         return Modules::renderer().overlayBatches().empty();
       }},
  };
}

// What counts as neutral depends on the kind of result: 0 for handles, counts, types and flags,
// INT32_MIN for integer parameters, the all-ones float for float parameters, an empty string for
// text, and -1 for the visibility check. Output arguments must keep the value they had.
std::vector<BadHandleCase> NodeCases() {
  float f = 0;
  const float* p = nullptr;
  return {
      {"Invalid node handle in k3dAddGroupNode",
       [](int32_t h) { return k3dAddGroupNode(h, "n") == 0; }},
      {"Invalid node handle in k3dAddModelNode",
       [](int32_t h) { return k3dAddModelNode(h, "n", 0) == 0; }},
      {"Invalid node handle in k3dAddMeshNode",
       [](int32_t h) { return k3dAddMeshNode(h, "n", 0, 0, 0, 0, 0) == 0; }},
      {"Invalid node handle in k3dAddJointNode",
       [](int32_t h) { return k3dAddJointNode(h, "n", 0) == 0; }},
      {"Invalid node handle in k3dAddLightNode",
       [](int32_t h) { return k3dAddLightNode(h, "n", "l", "s", 0) == 0; }},
      {"Invalid node handle in k3dAddCameraNode",
       [](int32_t h) { return k3dAddCameraNode(h, "n") == 0; }},
      {"Invalid node handle in k3dAddEmitterNode",
       [](int32_t h) { return k3dAddEmitterNode(h, "n", 0, 0, 1, 1) == 0; }},
      {"Invalid node handle in k3dAddProjectorNode",
       [](int32_t h) { return k3dAddProjectorNode(h, "n", 0) == 0; }},
      {"Invalid node handle in k3dAddVoxelJointNode",
       [](int32_t h) { return k3dAddVoxelJointNode(h, "n", 0) == 0; }},
      {"Invalid node handle in k3dAddNodes", [](int32_t h) { return k3dAddNodes(h, 0) == 0; }},
      {"Invalid node handle in k3dSetNodeParent",
       [](int32_t h) { return !k3dSetNodeParent(h, k3dGetSceneRootNode(0)); }},
      {"Invalid node handle in k3dSetNodeParent",
       [](int32_t h) {
         // The same call with the bad handle in the other place: the child is a real node made on
         // the spot, and the parent is the one that doesn't resolve.
         return !k3dSetNodeParent(k3dAddGroupNode(k3dGetSceneRootNode(0), "c"), h);
       }},
      {"Invalid node handle in k3dGetNodeParent",
       [](int32_t h) { return k3dGetNodeParent(h) == 0; }},
      {"Invalid node handle in k3dGetNodeChild",
       [](int32_t h) { return k3dGetNodeChild(h, 0) == 0; }},
      {"Invalid node handle in k3dGetNodeType", [](int32_t h) { return k3dGetNodeType(h) == 0; }},
      {"Invalid node handle in k3dGetNodeFlags", [](int32_t h) { return k3dGetNodeFlags(h) == 0; }},
      {"Invalid node handle in k3dSetNodeFlags",
       [](int32_t h) { return k3dSetNodeFlags(h, 1, true), true; }},
      {"Invalid node handle in k3dSetToggleNodeFlags",
       [](int32_t h) { return k3dSetToggleNodeFlags(h, 1, true, true), true; }},
      {"Invalid node handle in k3dCheckNodeTransFlag",
       [](int32_t h) { return !k3dCheckNodeTransFlag(h, true); }},
      {"Invalid node handle in k3dGetNodeParamI",
       [](int32_t h) { return k3dGetNodeParamI(h, 1) == INT32_MIN; }},
      {"Invalid node handle in k3dSetNodeParamI",
       [](int32_t h) { return k3dSetNodeParamI(h, 3, 1), true; }},
      {"Invalid node handle in k3dGetNodeParamF",
       [](int32_t h) { return IsFailedFloat(k3dGetNodeParamF(h, 1, 0)); }},
      {"Invalid node handle in k3dSetNodeParamF",
       [](int32_t h) { return k3dSetNodeParamF(h, 1, 0, 1.0f), true; }},
      {"Invalid node handle in k3dGetNodeParamStr",
       [](int32_t h) { return std::string(k3dGetNodeParamStr(h, 1)).empty(); }},
      {"Invalid node handle in k3dSetNodeParamStr",
       [](int32_t h) { return k3dSetNodeParamStr(h, 1, nullptr), true; }},
      {"Invalid node handle in k3dMapNodeParamV",
       [](int32_t h) { return k3dMapNodeParamV(h, 1) == nullptr; }},
      {"Invalid node handle in k3dUnmapNodeParamV",
       [](int32_t h) { return k3dUnmapNodeParamV(h, 1, 0), true; }},
      {"Invalid node handle in k3dGetNodeTransform",
       [f](int32_t h) mutable {
         // The 7 is a marker. All nine outputs point at the same float, so a single check
         // afterwards shows whether one of them was written with another value. The copy is set
         // again on each run, which keeps the row usable for several handles.
         f = 7;
         k3dGetNodeTransform(h, &f, &f, &f, &f, &f, &f, &f, &f, &f);
         return f == 7;
       }},
      {"Invalid node handle in k3dGetNodeTransformFast",
       [f](int32_t h) mutable {
         f = 7;
         k3dGetNodeTransformFast(h, &f, &f, &f, &f, &f, &f, &f, &f, &f);
         return f == 7;
       }},
      {"Invalid node handle in k3dGetNodeTransform",
       [f](int32_t h) mutable {
         f = 7;
         // The absolute transform shares its report text with k3dGetNodeTransform.
         k3dGetNodeAbsTransform(h, &f, &f, &f, &f, &f, &f, &f, &f, &f);
         return f == 7;
       }},
      {"Invalid node handle in k3dSetNodeTransform",
       [](int32_t h) { return !k3dSetNodeTransform(h, 0, 0, 0, 0, 0, 0, 1, 1, 1); }},
      {"Invalid node handle in k3dSetNodeTransMat",
       [](int32_t h) { return !k3dSetNodeTransMat(h, Matrix4f().x); }},
      {"Invalid node handle in k3dGetNodeTransMats",
       [p](int32_t h) mutable {
         // Both outputs point at p, which starts as null and must still be null afterwards.
         k3dGetNodeTransMats(h, &p, &p);
         return p == nullptr;
       }},
      {"Invalid node handle in k3dGetNodeAABB",
       [f](int32_t h) mutable {
         f = 7;
         k3dGetNodeAABB(h, &f, &f, &f, &f, &f, &f);
         return f == 7;
       }},
      {"Invalid node handle in k3dFindNodes",
       [](int32_t h) { return k3dFindNodes(h, "", 0) == 0; }},
      {"Invalid node handle in k3dCastRay",
       [](int32_t h) { return k3dCastRay(h, 0, 0, 0, 0, 0, 1, 1, 0) == 0; }},
      {"Invalid node handle in k3dCheckNodeVisibility",
       [](int32_t h) { return k3dCheckNodeVisibility(h, h, false) == -1; }},
      {"Invalid node handle in k3dWorldToScreenPos",
       [f](int32_t h) mutable {
         f = 7;
         k3dWorldToScreenPos(h, 0, 0, 0, &f, &f, &f, &f);
         return f == 7;
       }},
      {"Invalid node handle in k3dSetupCameraView",
       [](int32_t h) { return k3dSetupCameraView(h, 45, 1, 1, 10), true; }},
      {"Invalid node handle in k3dGetCameraProjMat",
       [](int32_t h) {
         // The braces set m[0] to 7 and the other elements to 0, so m[0] is the one to look at
         // after the call.
         float m[16] = {7};
         k3dGetCameraProjMat(h, m);
         return m[0] == 7;
       }},
      {"Invalid node handle in k3dGetCameraFrustum",
       [](int32_t h) {
         // The frustum isn't compared with anything; this row checks the report only.
         Frustum frustum;
         k3dGetCameraFrustum(h, &frustum);
         return true;
       }},
      {"Invalid node handle in k3dSetupModelAnimStage",
       [](int32_t h) { return k3dSetupModelAnimStage(h, 0, 0, 0, nullptr, false), true; }},
      {"Invalid node handle in k3dSetModelAnimParams",
       [](int32_t h) { return k3dSetModelAnimParams(h, 0, 0, 1), true; }},
      {"Invalid node handle in k3dSetModelMorpher",
       [](int32_t h) { return !k3dSetModelMorpher(h, "m", 1); }},
      {"Invalid node handle in k3dRender", [](int32_t h) { return k3dRender(h, 0), true; }},
      {"Invalid node handle in k3dAddVoxelModelNode",
       [](int32_t h) { return k3dAddVoxelModelNode(h, "n") == 0; }},
      {"Invalid node handle in k3dAddVoxelMeshNode",
       [](int32_t h) { return k3dAddVoxelMeshNode(h, "n", 0, 0, true) == 0; }},
      {"Invalid node handle in k3dAddInstanceNode",
       [](int32_t h) { return k3dAddInstanceNode(h, "n", 0, 0, 4) == 0; }},
      {"Invalid node handle in k3dAddHudWorldspaceRectNode",
       [](int32_t h) {
         return k3dAddHudWorldspaceRectNode(h, "n", 1, 1, 0, 0, 1, 1, 1, 1, 0) == 0;
       }},
      {"Invalid node handle in k3dAddHudScreenspaceRectNode",
       [](int32_t h) {
         return k3dAddHudScreenspaceRectNode(h, "n", 1, 1, 0, 0, 1, 1, 1, 1, 0) == 0;
       }},
      {"Invalid node handle in k3dAddHudWorldspaceRectNode",
       [](int32_t h) { return k3dAddHudTextNode(h, "n", "text") == 0; }},
      {"Invalid node handle in k3dAdvanceEmitterTime",
       [](int32_t h) { return k3dAdvanceEmitterTime(h, 1.0f), true; }},
      {"Invalid node handle in k3dHasEmitterFinished",
       [](int32_t h) { return !k3dHasEmitterFinished(h); }},
  };
}

// The engine's own extensions, with the same conventions.
std::vector<BadHandleCase> ExtensionCases() {
  using veldrin::csg::Color4;
  using veldrin::csg::Point3;
  // Some texts are shared here as well: both forms of k3dVeldrinAddDebugBox, by cube and by two
  // points, report the same as k3dVeldrinAddDebugRect, and k3dStopCubemitter reports as
  // k3dAdvanceCubemitterTime.
  return {
      {"Invalid node handle in k3dVeldrinAddDebugShapes",
       [](int32_t h) { return k3dVeldrinAddDebugShapes(h, "n") == 0; }},
      {"Invalid node handle in k3dVeldrinAddDebugBox",
       [](int32_t h) { return !k3dVeldrinAddDebugBox(h, veldrin::csg::Cube3(), Color4()); }},
      {"Invalid node handle in k3dVeldrinAddDebugBox",
       [](int32_t h) { return !k3dVeldrinAddDebugBox(h, Point3(), Point3(), Color4()); }},
      {"Invalid node handle in k3dVeldrinAddDebugBox",
       [](int32_t h) { return !k3dVeldrinAddDebugRect(h, Point3(), Point3(), Color4()); }},
      {"Invalid node handle in k3dVeldrinAddDebugRegion",
       [](int32_t h) {
         return !k3dVeldrinAddDebugRegion(h, veldrin::csg::Region<double, 3>(), Point3(), Color4());
       }},
      {"Invalid node handle in k3dVeldrinDecodeDebugShapes",
       [](int32_t h) { return !k3dVeldrinDecodeDebugShapes(h, veldrin::protocol::shapelist()); }},
      {"Invalid node handle in k3dVeldrinClearDebugShape",
       [](int32_t h) { return !k3dVeldrinClearDebugShape(h); }},
      {"Invalid node handle in k3dVeldrinCommitDebugShape",
       [](int32_t h) { return !k3dVeldrinCommitDebugShape(h); }},
      {"Invalid node handle in k3dVeldrinAddAnimatedLight",
       [](int32_t h) { return k3dVeldrinAddAnimatedLight(h, "n", 0) == 0; }},
      {"Invalid node handle in k3dVeldrinAddCubemitterNode",
       [](int32_t h) { return k3dVeldrinAddCubemitterNode(h, "n", 0) == 0; }},
      {"Invalid node handle in k3dSetCubemitterParam",
       [](int32_t h) { return k3dSetCubemitterParam(h, veldrin::json::Node()), true; }},
      {"Invalid node handle in k3dAdvanceCubemitterTime",
       [](int32_t h) { return k3dStopCubemitter(h), true; }},
  };
}

// Runs each row with the same handle. Rows that carry their own handles ignore the argument but go
// through the same checks. A row's call must report once and leave no other error behind.
void ExpectBadHandleReports(const std::vector<BadHandleCase>& cases, int32_t handle) {
  for (const BadHandleCase& c : cases) {
    // All rows fail on the same few lines below, so the trace is what tells which row it was.
    SCOPED_TRACE(c.text);
    // Opened anew for each row, so that entries from earlier rows with the same text aren't
    // counted again.
    LogFile log;
    EXPECT_TRUE(c.neutral(handle));
    // The first read must find the flag raised and also clears it, so the second must find it
    // down. The next row then starts without a pending error and can't pass on an old one.
    EXPECT_TRUE(k3dGetError());
    EXPECT_FALSE(k3dGetError());
    // Exactly one, so a call that reports the same failure twice fails here as well as one that
    // stays silent.
    EXPECT_EQ(CountEntries(log, c.text), 1);
  }
}

TEST_F(ApiTest, EveryCallGivesItsNeutralResultAndReportForABadHandle) {
  // Four ways to be wrong: no handle at all, one whose resource is gone, one far above those in
  // use, and one below zero, which turns into a huge number when read as unsigned.
  const std::vector<std::pair<const char*, int32_t>> resources = {
      {"none", 0}, {"stale", staleResource()}, {"garbage", 0x7FFFFFF0}, {"negative", -5}};
  for (const auto& [label, handle] : resources) {
    SCOPED_TRACE(label);
    ExpectBadHandleReports(ResourceCases(), handle);
  }
  // A node handle keeps its scene in the bits from 26 up. (5 << 26) | 1 is 335544321, entry 1 of
  // scene 5, and the fixture has no such scene.
  const std::vector<std::pair<const char*, int32_t>> nodes = {
      {"none", 0}, {"stale", staleNode()}, {"other scene", (5 << 26) | 1}, {"negative", -5}};
  for (const auto& [label, handle] : nodes) {
    SCOPED_TRACE(label);
    ExpectBadHandleReports(NodeCases(), handle);
    ExpectBadHandleReports(ExtensionCases(), handle);
  }
}

// The handles here are real but of the wrong kind, such as a group where a camera is needed or a
// texture where a material is. The report has the same wording as for a handle that names nothing.
TEST_F(ApiTest, CallsThatNeedATypeReportAHandleOfAnother) {
  const int32_t group = k3dAddGroupNode(root(), "group");
  const int32_t mat = material();
  const int32_t tex = texture();
  ASSERT_NE(group, 0);
  ASSERT_NE(mat, 0);
  ASSERT_NE(tex, 0);
  // Capturing by reference works because the table doesn't outlive this test. The second row
  // passes a real camera, so that k3dRender gets past the node and turns down the material given
  // as its other resource.
  const std::vector<BadHandleCase> cases = {
      {"Invalid node handle in k3dRender", [&](int32_t) { return k3dRender(group, mat), true; }},
      {"Invalid resource handle in k3dRender",
       [&](int32_t) { return k3dRender(k3dAddCameraNode(root(), "c"), mat), true; }},
      {"Invalid resource handle in k3dShowOverlays",
       [&](int32_t) {
         // Four vertices of four floats each, so the vertex data is complete and the texture in
         // place of a material is what gets the call refused.
         const float verts[16] = {};
         k3dShowOverlays(verts, 4, 1, 1, 1, 1, tex, 0);
         return Modules::renderer().overlayBatches().empty();
       }},
      {"Invalid resource handle in k3dAddModelNode",
       [&](int32_t) { return k3dAddModelNode(root(), "m", tex) == 0; }},
      {"Invalid resource handle in k3dAddMeshNode",
       [&](int32_t) { return k3dAddMeshNode(root(), "m", tex, 0, 0, 0, 0) == 0; }},
      {"Invalid resource handle in k3dGetTextureData",
       [&](int32_t) { return !k3dGetTextureData(mat, nullptr, nullptr, nullptr, nullptr, 0); }},
      {"Invalid resource handle in k3dGetRenderTargetData",
       [&](int32_t) {
         return !k3dGetRenderTargetData(mat, "", 0, nullptr, nullptr, nullptr, nullptr, 0);
       }},
      {"Invalid resource handle in k3dSetMaterialUniform",
       [&](int32_t) { return !k3dSetMaterialUniform(tex, "u", 0, 0, 0, 0); }},
      {"Invalid resource handle in k3dAddEmitterNode",
       [&](int32_t) { return k3dAddEmitterNode(root(), "e", mat, tex, 1, 1) == 0; }},
      {"Invalid resource handle in k3dAddNodes",
       [&](int32_t) { return k3dAddNodes(root(), mat) == 0; }},
      {"Invalid node handle in k3dSetupCameraView",
       [&](int32_t) { return k3dSetupCameraView(group, 45, 1, 1, 10), true; }},
      {"Invalid node handle in k3dSetModelMorpher",
       [&](int32_t) { return !k3dSetModelMorpher(group, "", 1); }},
  };
  // The 0 is a filler, as these rows use the handles they captured.
  ExpectBadHandleReports(cases, 0);
}

// A null pointer next to a good handle has a report text of its own, and an unknown scene id has
// another that doesn't raise the error flag.
TEST_F(ApiTest, PointerAndSceneFailuresKeepTheirOwnTexts) {
  const int32_t group = k3dAddGroupNode(root(), "group");
  const int32_t camera = k3dAddCameraNode(root(), "cam");
  {
    LogFile log;
    EXPECT_FALSE(k3dSetNodeTransMat(group, nullptr));
    k3dGetCameraProjMat(camera, nullptr);
    k3dGetCameraFrustum(camera, nullptr);
    // One read covers the three failures above, since the flag tells that something failed and not
    // how often. It also clears the flag, which the loop below needs when it expects no error.
    EXPECT_TRUE(k3dGetError());
    EXPECT_EQ(CountEntries(log, "Invalid pointer in k3dSetNodeTransMat"), 1);
    EXPECT_EQ(CountEntries(log, "Invalid pointer in k3dGetCameraProjMat"), 1);
    EXPECT_EQ(CountEntries(log, "Invalid pointer in k3dGetCameraFrustum"), 1);
  }
  // Scene ids are taken as given: an unknown one is logged, never asserted.
  for (int sceneId : {-1, 1, 63, 64, 1 << 20}) {
    SCOPED_TRACE(sceneId);
    LogFile log;
    // Starts as 7 to show that a failed ray lookup leaves its output alone. The other outputs are
    // null.
    int32_t node = 7;
    EXPECT_EQ(k3dGetSceneRootNode(sceneId), 0);
    EXPECT_EQ(k3dGetNodeFindResult(sceneId, 0), 0);
    EXPECT_FALSE(k3dGetCastRayResult(sceneId, 0, &node, nullptr, nullptr, nullptr));
    EXPECT_EQ(node, 7);
    EXPECT_FALSE(k3dGetError());
    // One entry for each of the three calls above.
    EXPECT_EQ(CountEntries(log, "Invalid scene id"), 3);
  }
  // The scene part is checked and not just cut out of the handle: scene 9 was never added, so the
  // answer is -1 instead of 9.
  EXPECT_EQ(k3dGetNodeSceneId((9 << 26) | 1), -1);
  EXPECT_EQ(k3dGetNodeSceneId(group), 0);
  // A bad handle of the calls that report nothing.
  k3dRemoveNode(12345);
  k3dSetNodeAABB(12345, 0, 0, 0, 1, 1, 1);
  k3dSetNodeSelected(12345, true, 1, 0, 0);
  // A null name gives 0 for both adding and finding, again without raising the flag.
  EXPECT_EQ(k3dAddResource(4, nullptr, 0), 0);
  EXPECT_EQ(k3dFindResource(4, nullptr), 0);
  EXPECT_FALSE(k3dGetError());
}

TEST_F(ApiTest, InitTwiceKeepsTheEngineAndReleaseAllowsANewStart) {
  // Released first, so that the start below builds an engine and doesn't merely find one running.
  k3dRelease();  // the fixture's engine
  ASSERT_TRUE(k3dInit(2, 0, false, false));
  const int32_t defaultTex = k3dFindResource(7, "$Tex2D");
  ASSERT_NE(defaultTex, 0);
  const int32_t group = k3dAddGroupNode(root(), "kept");
  // A start while the engine runs answers true and rebuilds nothing: the default texture keeps its
  // handle and the group made before is still a group.
  EXPECT_TRUE(k3dInit(2, 0, false, false));
  EXPECT_EQ(k3dFindResource(7, "$Tex2D"), defaultTex);
  EXPECT_EQ(k3dGetNodeType(group), 1);
  k3dRelease();
  // After a release the start is a real one. The default texture is there again, while the group
  // from the earlier engine can't be found.
  ASSERT_TRUE(k3dInit(2, 0, false, false));
  EXPECT_NE(k3dFindResource(7, "$Tex2D"), 0);
  EXPECT_EQ(k3dFindNodes(root(), "kept", 0), 0);
  k3dRelease();
}

// Only a start that succeeded counts: a failed one answers false again when
// repeated, and a later start that can succeed gives a whole engine.
TEST_F(ApiTest, AFailedInitCanBeRetried) {
  k3dRelease();  // the fixture's engine
  {
    // The log is limited to this block, so the count covers the first attempt and not the repeat
    // after it.
    LogFile log;
    EXPECT_FALSE(k3dInit(9, 0, false, false));
    EXPECT_EQ(CountEntries(log, "OpenGL 9.0 not available"), 1);
  }
  EXPECT_FALSE(k3dInit(9, 0, false, false));
  // The failed starts leave no default texture to be found, and the lookup itself copes with that
  // by giving 0.
  EXPECT_EQ(k3dFindResource(7, "$Tex2D"), 0);
  ASSERT_TRUE(k3dInit(2, 0, false, false));
  EXPECT_NE(k3dFindResource(7, "$Tex2D"), 0);
  EXPECT_NE(k3dAddGroupNode(root(), "after a retry"), 0);
  k3dRelease();
}

TEST_F(ApiTest, ResourceReferencesAndNames) {
  const int32_t mat = material();
  // Adding the same type and name again gives the same handle and takes a second reference. The
  // removal below therefore answers 1, the references left, and the material can still be asked
  // for its type and name.
  EXPECT_EQ(k3dAddResource(4, "api.material.json", 256), mat);
  EXPECT_EQ(k3dRemoveResource(mat), 1);
  EXPECT_EQ(k3dGetResType(mat), 4);
  EXPECT_STREQ(k3dGetResName(mat), "api.material.json");
  const int32_t copy = k3dCloneResource(mat, "copy.material.json");
  // The clone may come back as 0. If there is one, its initial name is that of the material it was
  // cloned from, not its own.
  if (copy != 0) {
    EXPECT_STREQ(k3dGetResInitialName(copy), "api.material.json");
  }

  const int32_t tex = texture();
  ASSERT_NE(tex, 0);
  LogFile log;
  // The name already belongs to the texture made above. Both failed creations here give 0 and a
  // log entry but don't raise the error flag, unlike a bad handle.
  EXPECT_EQ(k3dCreateTexture("apiTex", 4, 4, 1, 0), 0);
  EXPECT_EQ(k3dCreatePixelBuffer("", 16), 0);
  EXPECT_FALSE(k3dGetError());
  EXPECT_EQ(CountEntries(log,
                         "Failed to add resource in k3dCreateTexture; maybe the name is "
                         "already in use?"),
            1);
  EXPECT_EQ(CountEntries(log,
                         "Failed to add resource in k3dCreatePixelBuffer; maybe the name "
                         "is already in use?"),
            1);
  int width = 0, height = 0, comps = 0;
  // With no destination for the pixels, the call still succeeds and fills in the dimensions.
  EXPECT_TRUE(k3dGetTextureData(tex, &width, &height, &comps, nullptr, 0));
  EXPECT_EQ(width, 4);
  EXPECT_EQ(height, 4);
}

// Two materials are set up alike to show that one advance reaches both. In each, sampler a gets
// frames while sampler b stays a plain map and serves as the control.
TEST_F(ApiTest, AnimatedTexturesAdvanceTheAnimatedSamplersOfEveryMaterial) {
  const std::string json =
      R"({"samplers": [{"name": "a", "map": "t/a.png"}, {"name": "b", "map": "t/b.png"}]})";
  int32_t materials[2];
  for (int m = 0; m < 2; ++m) {
    const std::string name = "anim" + std::to_string(m) + ".material.json";
    materials[m] = k3dAddResource(4, name.c_str(), 256);
    ASSERT_TRUE(k3dLoadResource(materials[m], json.data(), static_cast<int>(json.size())));
    // Four frames at 2 per second: a loop of two seconds.
    ASSERT_TRUE(k3dSetMaterialSampler(materials[m], "a", "t/frames", 4, 2.0f, -1));
  }
  // Steps add up: 0.25 + 0.5 = 0.75 seconds, still inside the two-second loop.
  k3dAdvanceAnimatedTextures(0.25f);
  k3dAdvanceAnimatedTextures(0.5f);
  for (int32_t material : materials) {
    // The second index picks the sampler in the order of the JSON: 0 is a, 1 is b.
    EXPECT_FLOAT_EQ(k3dGetResParamF(material, 401, 0, 408, 0), 0.75f);
    EXPECT_EQ(k3dGetResParamF(material, 401, 1, 408, 0), 0.0f);  // not animated
  }
  // 0.75 + 1.5 = 2.25 seconds, which wraps at 4 frames / 2 per second = 2 seconds and leaves 0.25.
  k3dAdvanceAnimatedTextures(1.5f);
  EXPECT_FLOAT_EQ(k3dGetResParamF(materials[0], 401, 0, 408, 0), 0.25f);
  EXPECT_FALSE(k3dGetError());
}

TEST_F(ApiTest, SelectionKeepsTheFirstColourAndTheOrder) {
  // The test makes no nodes for these numbers; the selection list takes handles as given.
  k3dSetNodeSelected(1, true, 1, 0, 0);
  k3dSetNodeSelected(2, true, 0, 0, 1);
  k3dSetNodeSelected(3, true, 0, 1, 1);
  // Node 1 is selected already, so this adds no entry, and its new green is dropped in favour of
  // the first red.
  k3dSetNodeSelected(1, true, 0, 1, 0);
  // Bound by reference, so the checks after the next two calls see the list as it is then, not a
  // copy.
  auto& entries = Modules::renderer().selectedNodes();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].red, 1.0f);
  EXPECT_EQ(entries[0].green, 0.0f);
  k3dSetNodeSelected(2, false, 0, 0, 0);
  // Handle 9 was never selected, and taking it out changes nothing. Only 2 goes, and 1 and 3 keep
  // their order.
  k3dSetNodeSelected(9, false, 0, 0, 0);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].nodeHandle, 1u);
  EXPECT_EQ(entries[1].nodeHandle, 3u);
}

TEST_F(ApiTest, NodesThroughTheApi) {
  const int32_t camera = k3dAddCameraNode(root(), "cam");
  ASSERT_NE(camera, 0);
  const float planes[] = {-0.055228457f, 0.055228457f, -0.041421354f, 0.041421354f, 0.1f, 1000.0f};
  // The loop counts up from LeftPlaneF, so the six plane parameters have to stay consecutive and
  // in the order of this table.
  for (int i = 0; i < 6; ++i)
    EXPECT_FLOAT_EQ(k3dGetNodeParamF(camera, CameraNodeParams::LeftPlaneF + i, 0), planes[i]);

  const int32_t group = k3dAddGroupNode(root(), "g");
  EXPECT_TRUE(k3dSetNodeTransform(group, 1, 2, 3, 0, 90, 0, 1, 1, 1));
  float ry = 0, tx = 0;
  // Outputs the caller doesn't want may be null; only the x translation and the y rotation are
  // asked for.
  k3dGetNodeTransform(group, &tx, nullptr, nullptr, nullptr, &ry, nullptr, nullptr, nullptr,
                      nullptr);
  EXPECT_NEAR(ry, 90.0f, 1e-3f);
  EXPECT_FLOAT_EQ(tx, 1.0f);

  const int32_t light = k3dAddLightNode(group, "sun", "LIGHT", "SHADOW", 1);
  ASSERT_NE(light, 0);
  // These parameters read back the two strings and the number given when the light was created.
  EXPECT_STREQ(k3dGetNodeParamStr(light, 509), "LIGHT");
  EXPECT_STREQ(k3dGetNodeParamStr(light, 510), "SHADOW");
  EXPECT_EQ(k3dGetNodeParamI(light, 511), 1);
  EXPECT_EQ(k3dGetNodeParent(light), group);
  EXPECT_EQ(k3dGetNodeChild(group, 0), light);
  // An index past the last child or below zero gives 0 without an error, so a caller can walk the
  // children until 0 comes back.
  EXPECT_EQ(k3dGetNodeChild(group, 1), 0);
  EXPECT_EQ(k3dGetNodeChild(group, -1), 0);
  EXPECT_FALSE(k3dGetError());

  // The search returns the number of matches, which are then fetched one by one by scene and
  // index. An index past the last match gives 0.
  EXPECT_EQ(k3dFindNodes(root(), "sun", 5), 1);
  EXPECT_EQ(k3dGetNodeFindResult(0, 0), light);
  EXPECT_EQ(k3dGetNodeFindResult(0, 1), 0);
  EXPECT_TRUE(k3dSetNodeParent(light, root()));
  EXPECT_EQ(k3dGetNodeParent(light), root());

  // The corners are given the wrong way round and get sorted on each axis: 2 and -1 on x give a
  // minimum of -1, and on z a maximum of 2.
  k3dSetNodeAABB(group, 2, 2, 2, -1, -1, -1);
  float minX = 0, maxZ = 0;
  k3dGetNodeAABB(group, &minX, nullptr, nullptr, nullptr, nullptr, &maxZ);
  EXPECT_FLOAT_EQ(minX, -1.0f);
  EXPECT_FLOAT_EQ(maxZ, 2.0f);

  k3dSetNodeFlags(group, 4, false);
  EXPECT_EQ(k3dGetNodeFlags(group), 4);
  EXPECT_EQ(k3dCastRay(group, 0, 0, -10, 0, 0, 20, 1, 0), 0);
  // The call needs a camera, and a group given in its place leads to -1 and the error flag. The
  // ray cast just before it has a valid node, so it simply finds nothing.
  EXPECT_EQ(k3dCheckNodeVisibility(group, group, false), -1);
  EXPECT_TRUE(k3dGetError());

  const int scene = k3dAddScene("second", 0);
  // Scene 0 is there from the start, so the first one added gets id 1, and nodes made under its
  // root belong to it.
  EXPECT_EQ(scene, 1);
  const int32_t otherRoot = k3dGetSceneRootNode(scene);
  EXPECT_NE(otherRoot, 0);
  EXPECT_EQ(k3dGetNodeSceneId(k3dAddGroupNode(otherRoot, "there")), 1);
}

TEST_F(ApiTest, VoxelAndInstanceNodesThroughTheApi) {
  const int32_t mat = material();
  const int32_t voxels = k3dAddResource(VoxelGeometryResource::kType, "api.voxels", 256);
  const int32_t copies = k3dAddResource(InstanceNodeGeometryResource::kType, "api.copies", 256);
  const int32_t model = k3dAddVoxelModelNode(root(), "model");
  EXPECT_EQ(k3dGetNodeType(model), SceneNodeTypes::VoxelModel);
  // The mesh is made once with each setting and read back, to show that the flag is stored as 1 or
  // 0 and not fixed to one value.
  for (bool noInstancing : {true, false}) {
    SCOPED_TRACE(noInstancing);
    const int32_t mesh = k3dAddVoxelMeshNode(model, "mesh", mat, voxels, noInstancing);
    EXPECT_EQ(k3dGetNodeType(mesh), SceneNodeTypes::VoxelMesh);
    EXPECT_EQ(k3dGetNodeParamI(mesh, VoxelMeshNodeParams::NoInstancingI), noInstancing ? 1 : 0);
    EXPECT_EQ(k3dGetNodeParamI(mesh, SceneNodeParams::MatResI), mat);
  }
  const int32_t instances = k3dAddInstanceNode(root(), "copies", mat, copies, 5);
  ASSERT_EQ(k3dGetNodeType(instances), SceneNodeTypes::Instance);
  // Resolved to the object itself, because the capacity and the geometry are read from the class
  // here.
  const auto* node = static_cast<InstanceNode*>(
      Modules::sceneMan().resolveNodeHandle(static_cast<uint32_t>(instances)));
  EXPECT_EQ(node->getMaxInstances(), 5);
  EXPECT_EQ(node->getGeometry(), Modules::resMan().resolveResHandle(uint32_t(copies)));
  // A voxel mesh needs its model above it: refused, without a report.
  EXPECT_EQ(k3dAddVoxelMeshNode(root(), "loose", mat, voxels, true), 0);
  EXPECT_FALSE(k3dGetError());

  // Each row has one resource of the wrong type, either the material or the geometry, while the
  // other is right. Between them, the rows reach both checks in both calls.
  const std::vector<BadHandleCase> cases = {
      {"Invalid resource handle in k3dAddVoxelMeshNode",
       [&](int32_t) { return k3dAddVoxelMeshNode(model, "m", voxels, voxels, true) == 0; }},
      {"Invalid resource handle in k3dAddVoxelMeshNode",
       [&](int32_t) { return k3dAddVoxelMeshNode(model, "m", mat, copies, true) == 0; }},
      {"Invalid resource handle in k3dAddInstanceNode",
       [&](int32_t) { return k3dAddInstanceNode(root(), "i", mat, voxels, 1) == 0; }},
      {"Invalid resource handle in k3dAddInstanceNode",
       [&](int32_t) { return k3dAddInstanceNode(root(), "i", copies, copies, 1) == 0; }},
  };
  ExpectBadHandleReports(cases, 0);
  // A refused call must not leave a half-made node under the model.
  EXPECT_EQ(k3dFindNodes(model, "m", 0), 0);
}

TEST_F(ApiTest, ProjectorsCarryAMaterialOnly) {
  const int32_t mat = material();
  const int32_t projector = k3dAddProjectorNode(root(), "proj", mat);
  ASSERT_NE(projector, 0);
  EXPECT_EQ(k3dGetNodeType(projector), 16);
  EXPECT_EQ(k3dGetNodeParamI(projector, SceneNodeParams::MatResI), mat);
  EXPECT_FALSE(k3dGetError());
  // A projector has a material but no camera settings, so asking for one gives the integer failure
  // value and raises the flag.
  EXPECT_EQ(k3dGetNodeParamI(projector, CameraNodeParams::OrthoI), INT32_MIN);
  EXPECT_TRUE(k3dGetError());
  LogFile log;
  EXPECT_EQ(k3dAddProjectorNode(root(), "tex", texture()), 0);
  EXPECT_EQ(CountEntries(log, "Invalid resource handle in k3dAddProjectorNode"), 1);
  // The refused projector isn't in the scene under its name either.
  EXPECT_EQ(k3dFindNodes(root(), "tex", 16), 0);
}

TEST_F(ApiTest, ScratchStringsHoldOneCopyPerSlot) {
  // A null input gives the same empty string for different slots.
  EXPECT_EQ(&safeStr(nullptr, 0), &safeStr(nullptr, 1));
  EXPECT_TRUE(safeStr(nullptr, 2).empty());
  // The results are references into the slots, not copies. Using slot 0 again changes what first
  // reads, while slot 1 keeps its text, so code that needs two strings at once has to use two
  // slots.
  const std::string& first = safeStr("one", 0);
  const std::string& second = safeStr("two", 1);
  EXPECT_EQ(first, "one");
  EXPECT_EQ(second, "two");
  safeStr("three", 0);
  EXPECT_EQ(first, "three");
  EXPECT_EQ(second, "two");
  // Long enough to show that a name isn't cut to a small fixed buffer: the node has to be found by
  // all 100000 characters.
  const std::string longName(100000, 'x');
  EXPECT_EQ(k3dAddGroupNode(root(), longName.c_str()) != 0, true);
  EXPECT_EQ(k3dFindNodes(root(), longName.c_str(), 1), 1);
}

TEST_F(ApiTest, ResetStatsGivesTheTriangleCountAndClearsIt) {
  Modules::stats().incStat(100, 42.0f);
  // The reset returns the count as it stood before clearing, so the 42 comes back once and the
  // statistic then reads 0.
  EXPECT_EQ(k3dResetStats(), 42.0f);
  EXPECT_EQ(k3dGetStat(100, false), 0.0f);
  EXPECT_STREQ(k3dGetVersionString(), "Kiln3D 1.0.0");
  EXPECT_FALSE(k3dCheckExtension(nullptr));
  // An unknown option gives a NaN, which no equality check would match, and raises the error flag
  // as well.
  EXPECT_TRUE(std::isnan(k3dGetOption(-3)));
  EXPECT_TRUE(k3dGetError());
}

}  // namespace
}  // namespace Kiln3D::testing
