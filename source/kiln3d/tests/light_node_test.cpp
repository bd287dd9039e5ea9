/*
 * Checks light nodes through template parsing, numeric and string parameters, bounding boxes, the
 * six face view matrices and the screen rectangle. Tests put lights into the fixture's scene 0,
 * change them, and read the FaceDirtyF flags to see which shadow faces would be redrawn. A move
 * takes effect in updateNodes, so that call stands between setTransform and the check. Dirty flags
 * stay set until ClearFaces resets them, so it runs before a change whose effect is to be counted
 * alone.
 */
#include "kiln3d/light_node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/tests/log_file.h"
#include "kiln3d/attribute_map.h"
#include "kiln3d/k3d_extension_api.h"
#include "kiln3d/modules.h"
#include "kiln3d/tests/recorded_engine.h"
#include "kiln3d/tests/scene_fixture.h"
#include "kiln3d/xml_document.h"

namespace Kiln3D::testing {
namespace {

namespace P = LightNodeParams;

// The caller owns the template and gets null when parsingFunc refuses the element. The document is
// destroyed on return, so nothing read from the template later may point into it.
std::unique_ptr<SceneNodeTpl> Parse(const std::string& text) {
  XmlDocument doc;
  doc.parse(text.c_str(), static_cast<int32_t>(text.size()));
  return std::unique_ptr<SceneNodeTpl>(LightNode::parsingFunc(AttributeMap(doc.root())));
}

class LightNodeTest : public SceneTest {
 protected:
  // Hands the raw node to the scene, so the reference is good only while the scene keeps it. The
  // closing updateNodes applies the position. radius2 stays at the template default of 100, which
  // the box checks count on.
  LightNode& Add(float fov, Vec3f at = Vec3f(0, 0, 0), bool directional = false) {
    LightNodeTpl tpl("light", {}, "LIGHTING", "SHADOWMAP");
    tpl.fov = fov;
    tpl.directional = directional;
    auto* light = new LightNode(tpl);
    EXPECT_NE(scene0().addNode(light, root()), 0u);
    light->setTransform(at, Vec3f(), Vec3f(1, 1, 1));
    scene0().updateNodes();
    return *light;
  }
  // Writes the field directly, so no parameter logic runs and a later count shows just what
  // changed since.
  static void ClearFaces(LightNode& light) {
    for (bool& dirty : light.faceDirty) dirty = false;
  }
  // Reads through getParamF with indices 0 to 5, the valid range; index 6 raises the module error.
  static int DirtyFaces(LightNode& light) {
    int n = 0;
    for (int face = 0; face < 6; ++face) n += light.getParamF(P::FaceDirtyF, face) == 1.0f;
    return n;
  }
};

TEST_F(LightNodeTest, TemplateDefaultsAndAttributes) {
  // The two context names are the required attributes; everything else here must come from
  // defaults.
  const auto bare = Parse(R"(<Light lightingContext="L" shadowContext="S"/>)");
  ASSERT_NE(bare, nullptr);
  const auto& tpl = static_cast<const LightNodeTpl&>(*bare);
  EXPECT_EQ(tpl.radius1, 0.0f);
  EXPECT_EQ(tpl.radius2, 100.0f);
  EXPECT_EQ(tpl.fov, 90.0f);
  EXPECT_EQ(tpl.color, Vec3f(1, 1, 1));
  EXPECT_EQ(tpl.colorMultiplier, 1.0f);
  EXPECT_EQ(tpl.shadowMapCount, 0u);

  // Colour components are separate attributes, so setting one leaves its neighbours at their
  // defaults: col_G gives (1, 0.5, 1) and ambCol_B gives (0, 0, 0.25).
  const auto full =
      Parse(R"(<Light lightingContext="L" shadowContext="S" radius="7" fov="45" col_G="0.5" )"
            R"(ambCol_B="0.25" shadowMapCount="3" shadowSplitLambda="x"/>)");
  const auto& lit = static_cast<const LightNodeTpl&>(*full);
  EXPECT_EQ(lit.radius1, 7.0f);
  EXPECT_EQ(lit.radius2, 100.0f);  // "radius" is the inner one
  EXPECT_EQ(lit.fov, 45.0f);
  EXPECT_EQ(lit.color, Vec3f(1, 0.5f, 1));
  EXPECT_EQ(lit.ambientColor, Vec3f(0, 0, 0.25f));
  EXPECT_EQ(lit.shadowMapCount, 3u);
  EXPECT_EQ(lit.shadowSplitLambda, 0.0f);  // not a number reads as 0

  // Leaving out either context name yields no template at all instead of one with an empty name.
  EXPECT_EQ(Parse(R"(<Light lightingContext="L"/>)"), nullptr);
  EXPECT_EQ(Parse(R"(<Light shadowContext="S"/>)"), nullptr);
  // A count the cascades cannot hold is cut to four.
  const auto many = Parse(R"(<Light lightingContext="L" shadowContext="S" shadowMapCount="9"/>)");
  EXPECT_EQ(static_cast<const LightNodeTpl&>(*many).shadowMapCount, 4u);
}

TEST_F(LightNodeTest, OmniFromAFieldOfView180) {
  LightNode& omni = Add(180.0f);
  // Just under the limit the light must still be a spot, which pins the switch to exactly 180
  // degrees.
  LightNode& spot = Add(179.9f);
  EXPECT_EQ(DirtyFaces(omni), 6);
  EXPECT_EQ(DirtyFaces(spot), 0);
  // The omni's box reaches radius2 on every side; the spot's cone only ahead.
  EXPECT_NEAR(omni.getBBox().min.y, -100.0f, 1e-3f);
  EXPECT_NEAR(spot.getBBox().max.z, -0.1f, 1e-3f);  // its near plane
  EXPECT_NEAR(spot.getBBox().min.z, -100.0f, 1e-2f);
}

// Where a cube-map lookup with direction d reads: the face and (s, t) in
// [0, 1], by the OpenGL table of major axes.
struct CubeTexel {
  int face;
  float s, t;
};
// The largest component picks the face, with ties going to x and then y, and the other two are
// divided by it. For (4, 1, -2) the face is 0, sc = 2, tc = -1 and ma = 4, so s = (0.5 + 1) / 2 =
// 0.75 and t = (-0.25 + 1) / 2 = 0.375. A zero vector would divide by zero.
CubeTexel GlCubeLookup(const Vec3f& d) {
  const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
  int face;
  float sc, tc, ma;
  if (ax >= ay && ax >= az) {
    face = d.x > 0 ? 0 : 1, sc = d.x > 0 ? -d.z : d.z, tc = -d.y, ma = ax;
  } else if (ay >= az) {
    face = d.y > 0 ? 2 : 3, sc = d.x, tc = d.y > 0 ? d.z : -d.z, ma = ay;
  } else {
    face = d.z > 0 ? 4 : 5, sc = d.z > 0 ? d.x : -d.x, tc = -d.y, ma = az;
  }
  return {face, (sc / ma + 1) / 2, (tc / ma + 1) / 2};
}

TEST_F(LightNodeTest, OmniFacesRenderWhereACubeLookupReads) {
  // Away from the origin, so that a view matrix with a wrong translation fails the test.
  const Vec3f at(3, -2, 5);
  LightNode& omni = Add(180.0f, at);
  // Half extents of 0.1 at a near distance of 0.1 give 90 degrees, the angle at which six faces
  // meet without gaps.
  const Matrix4f projection = Matrix4f::perspective(-0.1f, 0.1f, -0.1f, 0.1f, 0.1f, 100.0f);
  // The first six hit faces 0 to 5 in order. Their two smaller components differ in size, so a
  // swapped or mirrored axis moves the result.
  const Vec3f directions[] = {{4, 1, -2}, {-4, 2, 1},   {1, 4, -2},    {-2, -4, 1},
                              {1, 2, 4},  {-1, -2, -4}, {3, -1, 0.5f}, {0.5f, 0.5f, -3}};
  for (const Vec3f& d : directions) {
    SCOPED_TRACE(::testing::Message() << d.x << "," << d.y << "," << d.z);
    const CubeTexel lookup = GlCubeLookup(d);
    const Vec3f p = at + d;
    const Vec4f clip = (projection * omni.faceViewMatrices[lookup.face]) * Vec4f{p.x, p.y, p.z, 1};
    // A point behind the face's camera has a negative w, and the divisions below would mirror it
    // into a plausible position.
    ASSERT_GT(clip.w, 0.0f);
    // Window coordinates of the face's render target: row 0 is t = 0.
    EXPECT_NEAR((clip.x / clip.w + 1) / 2, lookup.s, 1e-4f);
    EXPECT_NEAR((clip.y / clip.w + 1) / 2, lookup.t, 1e-4f);
  }
}

TEST_F(LightNodeTest, RadiusAndMovesRebuildTheFrusta) {
  LightNode& omni = Add(180.0f);
  ClearFaces(omni);
  omni.setParamF(P::Radius2F, 0, 100.0f);  // unchanged
  EXPECT_EQ(DirtyFaces(omni), 0);
  // No updateNodes here: the parameter change itself must mark the faces.
  omni.setParamF(P::Radius2F, 0, 50.0f);
  EXPECT_EQ(DirtyFaces(omni), 6);

  ClearFaces(omni);
  // A shift of a millionth counts as no move, while 0.01 does; this keeps rounding noise from
  // redrawing shadows.
  omni.setTransform(Vec3f(1e-6f, 0, 0), Vec3f(), Vec3f(1, 1, 1));
  scene0().updateNodes();
  EXPECT_EQ(DirtyFaces(omni), 0);
  omni.setTransform(Vec3f(0.01f, 0, 0), Vec3f(), Vec3f(1, 1, 1));
  scene0().updateNodes();
  EXPECT_EQ(DirtyFaces(omni), 6);

  ClearFaces(omni);
  // Setting the name the light already has must not cost a redraw.
  omni.setParamStr(P::ShadowContextStr, "SHADOWMAP");
  EXPECT_EQ(DirtyFaces(omni), 0);
  omni.setParamStr(P::ShadowContextStr, "OTHER");
  EXPECT_EQ(DirtyFaces(omni), 6);
}

TEST_F(LightNodeTest, ParametersAndTheirChecks) {
  LightNode& light = Add(90.0f);
  light.setParamF(P::ColorF3, 1, 0.25f);
  light.setParamF(P::ColorMultiplierF, 0, 2.0f);
  light.setParamI(P::ImportanceI, 2);
  EXPECT_EQ(light.getParamF(P::ColorF3, 1), 0.25f);
  EXPECT_EQ(light.getParamF(P::ColorMultiplierF, 0), 2.0f);
  EXPECT_EQ(light.getParamI(P::ImportanceI), 2);
  EXPECT_EQ(light.getParamI(P::DirectionalI), 0);
  EXPECT_EQ(light.getParamStr(P::LightingContextStr), "LIGHTING");
  EXPECT_FALSE(Modules::getError());

  // A negative count would be stored as a count past the four cascades.
  for (const int32_t count : {5, -1}) {
    light.setParamI(P::ShadowMapCountI, count);
    // Reading the error also resets it, which the EXPECT_FALSE after the valid count below depends
    // on.
    EXPECT_TRUE(Modules::getError()) << count;
    EXPECT_EQ(light.getParamI(P::ShadowMapCountI), 0) << count;
  }
  light.getParamF(P::ColorF3, 3);  // no fourth component
  EXPECT_TRUE(Modules::getError());
  light.getParamF(P::FaceDirtyF, 6);
  EXPECT_TRUE(Modules::getError());
  // Without a renderer there is no map size: no maps, and the count says so.
  light.setParamI(P::ShadowMapCountI, 2);
  EXPECT_FALSE(Modules::getError());
  EXPECT_EQ(light.getParamI(P::ShadowMapCountI), 0);
  EXPECT_EQ(light.shadowMapSize, 0);
  EXPECT_EQ(light.shadowBuffer, 0u);
}

TEST_F(LightNodeTest, ScreenRectangles) {
  LightNode& omni = Add(180.0f, Vec3f(0, 0, -50));
  omni.setParamF(P::Radius2F, 0, 10.0f);
  scene0().updateNodes();
  Matrix4f proj;
  // A 90-degree camera at the origin looking along -z.
  const float n = 1.0f, f = 1000.0f;
  // Elements 0 and 5 being 1 give the 90 degrees, and element 11 puts -z into w, so a point at z =
  // -40 is divided by 40.
  proj.x[0] = 1.0f, proj.x[5] = 1.0f, proj.x[10] = -(f + n) / (f - n), proj.x[11] = -1.0f;
  proj.x[14] = -2.0f * f * n / (f - n), proj.x[15] = 0.0f;
  float x, y, w, h;
  omni.computeScreenRect(proj, x, y, w, h);
  // The cube of radius 10 at 40 to 60 units: its near face spans 0.25 each side.
  EXPECT_NEAR(x, 0.375f, 1e-4f);
  // Values are fractions of the screen: edges at -0.25 and 0.25 become 0.375 and 0.625, a width of
  // 0.25.
  EXPECT_NEAR(w, 0.25f, 1e-4f);
  EXPECT_NEAR(y, 0.375f, 1e-4f);
  EXPECT_NEAR(h, 0.25f, 1e-4f);
  // Around the camera: the whole screen.
  omni.setTransform(Vec3f(0, 0, -5), Vec3f(), Vec3f(1, 1, 1));
  // The box now runs from z = -15 to 5. Corners behind the camera have no usable projection, so
  // the rectangle falls back to the full screen.
  scene0().updateNodes();
  omni.computeScreenRect(proj, x, y, w, h);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(y, 0.0f);
  EXPECT_EQ(w, 1.0f);
  EXPECT_EQ(h, 1.0f);
}

TEST_F(LightNodeTest, AMarkedBoxRedrawsTheShadowFacesThatSeeIt) {
  LightNodeTpl tpl("caster", {}, "LIGHTING", "SHADOWMAP");
  tpl.fov = 180.0f;
  tpl.shadowMapCount = 1;  // listens for changes from its attachment on
  // Built without Add, because the shadow map count has to be in the template before the node is
  // attached.
  auto* omni = new LightNode(tpl);
  ASSERT_NE(scene0().addNode(omni, root()), 0u);
  omni->setParamF(P::Radius2F, 0, 20.0f);
  scene0().updateNodes();
  const size_t nodes = scene0().getNodeCount();
  struct Case {
    const char* name;
    float x1, y1, z1, x2, y2, z2;
    bool some;  // true: some faces but not all
  };
  // The near box lies within the +x face's view, so some faces change but not all six. Swapped
  // corners must mean the same box, and the last box is beyond the radius of 20.
  const Case cases[] = {
      {"beside the light", 5, -1, -1, 6, 1, 1, true},
      {"corners swapped", 6, 1, 1, 5, -1, -1, true},
      {"out of its reach", 50, 50, 50, 51, 51, 51, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearFaces(*omni);
    k3dMarkLightsDirty(0, c.x1, c.y1, c.z1, c.x2, c.y2, c.z2);
    if (c.some) {
      EXPECT_GT(DirtyFaces(*omni), 0);
      EXPECT_LT(DirtyFaces(*omni), 6);
    } else {
      EXPECT_EQ(DirtyFaces(*omni), 0);
    }
    // The stand-in never joins the scene.
    EXPECT_EQ(scene0().getNodeCount(), nodes);
  }

  veldrin::testing::LogFile log;
  ClearFaces(*omni);
  // Scene 7 does not exist: the call leaves scene 0 alone and logs one line, without raising the
  // module error.
  k3dMarkLightsDirty(7, 5, -1, -1, 6, 1, 1);
  EXPECT_EQ(DirtyFaces(*omni), 0);
  EXPECT_FALSE(Modules::getError());
  EXPECT_EQ(CountEntries(log, "Invalid scene id 7 in k3dMarkLightsDirty"), 1);
}

}  // namespace
}  // namespace Kiln3D::testing
