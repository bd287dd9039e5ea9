// The engine resources the code asks for by a fixed name, as the game ships
// them: each one is there and loads, and what draws with them draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "csg/color.h"
#include "csg/cube.h"
#include "csg/region.h"
#include "game_engine/camera.h"
#include "game_engine/legacy_game_engine/geometry_creation_utils.h"
#include "game_engine/render_model.h"
#include "game_engine/render_node.h"
#include "game_engine/render_particle_system.h"
#include "game_engine/scene.h"
#include "game_engine/tests/renderer_gl_fixture.h"
#include "game_engine/text_node.h"
#include "kiln3d/hud_nodes.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/modules.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/shader_resource.h"

namespace veldrin::game_engine {
namespace {

namespace fs = std::filesystem;

constexpr int kShaderType = 6, kMaterialType = 4, kTextureType = 7, kPipelineType = 9,
              kStateType = 13, kCubemitterType = 14, kFontType = 15;

struct Named {
  int type;
  const char* name;
};

// Every name the engine's code adds by a fixed path below
// renderer.resource_path.
const Named kFixedNames[] = {
    {kMaterialType, "fonts/toast_text.material.json"},
    {kFontType, Kiln3D::HudTextNode::kFontName},
    {kMaterialType, "materials/debug_shape.material.json"},
    {kMaterialType, "materials/cubemitter.material.json"},
    {kMaterialType, "materials/voxel.material.json"},
    {kMaterialType, "materials/terrain.material.json"},
    {kMaterialType, "materials/fow_explored.material.json"},
    {kMaterialType, "materials/skysphere.material.json"},
    {kMaterialType, "materials/starfield.material.json"},
    {kMaterialType, "overlays/font.material.json"},
    {kMaterialType, "overlays/panel.material.json"},
    {kMaterialType, kDesignationStripesMaterial},
    {kMaterialType, kDesignationOutlineMaterial},
    {kMaterialType, kFramedRectMaterial},
    {kTextureType, "textures/save_screenshot.jpg"},
    {kPipelineType, KilnRenderer::kForwardPipeline},
    {kPipelineType, KilnRenderer::kPostProcessPipeline},
    {kPipelineType, KilnRenderer::kUiOnlyPipeline},
    {kPipelineType, KilnRenderer::kFogPipeline},
    {kPipelineType, KilnRenderer::kCustomScenePipeline},
    // The UI buffer's material, written in code, names these two.
    {kStateType, "states/voxel/blend.state"},
    {kShaderType, "shaders/overlay.shader"},
};

// The resource paths written as literals in the engine's code (tests left
// out): a name added in code and missing from the table above shows here.
std::set<std::string> LiteralResourcePaths() {
  std::set<std::string> paths;
  const char* const folders[] = {"fonts/",   "materials/", "overlays/", "pipelines/",
                                 "shaders/", "states/",    "textures/"};
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(VELDRIN_SOURCE_TREE)) {
    const fs::path& file = entry.path();
    if (!entry.is_regular_file() || (file.extension() != ".cpp" && file.extension() != ".h") ||
        file.string().find("/tests/") != std::string::npos)
      continue;
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t quote = text.find('"'); quote != std::string::npos;
         quote = text.find('"', quote + 1)) {
      size_t start = quote + 1;
      if (start < text.size() && text[start] == '/') ++start;  // a path from the mods' root
      for (const char* folder : folders) {
        if (text.compare(start, std::char_traits<char>::length(folder), folder) != 0) continue;
        std::string path = text.substr(start, text.find('"', start) - start);
        if (!path.empty() && path.back() == '\\') path.pop_back();  // inside an escaped string
        paths.insert(path);
      }
    }
  }
  return paths;
}

class ShippedResourcesTest : public RendererGlTest {
 protected:
  void StartSmall() {
    Start(R"({"renderer": {"run_once": true, "screen_width": 320, "screen_height": 240}})");
    renderer_->SetSkyColors(csg::Point<double, 3>(0, 0, 0), csg::Point<double, 3>(0, 0, 0));
    renderer_->SetDrawWorld(true);
  }
  std::shared_ptr<RenderNode> Root() { return engine_->GetScene("default")->GetRootNode(); }
  void LookFrom(const csg::Point<double, 3>& eye, const csg::Point<double, 3>& target) {
    renderer_->GetCamera()->SetPosition(eye);
    renderer_->GetCamera()->LookAt(target);
  }
  Image Shoot(const std::string& name) {
    Frame(2);
    Frame(2);
    return Screenshot(name);
  }
};

TEST_F(ShippedResourcesTest, EveryResourceTheEngineNamesIsShippedAndLoads) {
  Start();
  const fs::path data = fs::path(VELDRIN_GAME_MODS) / "brindlemoor" / "data" / "kiln";
  std::vector<K3DRes> handles;
  for (const Named& named : kFixedNames) {
    EXPECT_TRUE(fs::is_regular_file(data / named.name)) << named.name;
    handles.push_back(k3dAddResource(named.type, named.name, 0));
  }
  std::set<std::string> tabled;
  for (const Named& named : kFixedNames) tabled.insert(named.name);
  tabled.insert("textures/smaa/smaa_area.raw");
  tabled.insert("textures/smaa/smaa_search.raw");
  const std::set<std::string> literals = LiteralResourcePaths();
  EXPECT_GE(literals.size(), 20u);
  for (const std::string& literal : literals) EXPECT_EQ(tabled.count(literal), 1u) << literal;

  renderer_->LoadResources();
  for (size_t i = 0; i < handles.size(); ++i) {
    SCOPED_TRACE(kFixedNames[i].name);
    ASSERT_NE(handles[i], 0);
    EXPECT_TRUE(k3dIsResLoaded(handles[i]));
  }
  // What the materials name in turn (shaders, states, textures) is shipped
  // and loaded too, and every shader compiles. Names without a folder are
  // the textures the renderer makes in code.
  std::vector<K3DRes> named;
  for (int type : {kShaderType, kStateType, kTextureType})
    for (K3DRes res = k3dGetNextResource(type, 0); res != 0; res = k3dGetNextResource(type, res))
      if (std::string(k3dGetResName(res)).find('/') != std::string::npos) named.push_back(res);
  int shaders = 0;
  for (K3DRes res : named) {
    const std::string name = k3dGetResName(res);
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::is_regular_file(data / name));
    EXPECT_TRUE(k3dIsResLoaded(res));
    EXPECT_FALSE(Logged("failed to find render resource " + name));
    if (k3dGetResType(res) != kShaderType) continue;
    auto& shader = dynamic_cast<Kiln3D::ShaderResource&>(
        *Kiln3D::Modules::resMan().resolveResHandle(static_cast<uint32_t>(res)));
    EXPECT_NE(shader.getCombination(0).shaderObj, 0u);
    ++shaders;
  }
  EXPECT_GE(shaders, 10);
  for (const Named& named : kFixedNames)
    EXPECT_FALSE(Logged(std::string("failed to find render resource ") + named.name));
  EXPECT_FALSE(Logged("Failed to compile"));

  // The anti-aliasing tables are read as raw texels: their sizes are fixed.
  EXPECT_EQ(fs::file_size(data / "textures/smaa/smaa_area.raw"), 160u * 560 * 2);
  EXPECT_EQ(fs::file_size(data / "textures/smaa/smaa_search.raw"), 66u * 33);
}

// How many pixels of a picture are near a colour.
int Count(const Image& image, int r, int g, int b) {
  int n = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = image.At(x, y);
      n += std::abs(p[0] - r) < 24 && std::abs(p[1] - g) < 24 && std::abs(p[2] - b) < 24;
    }
  return n;
}

TEST_F(ShippedResourcesTest, ATextNodeDrawsItsGlyphs) {
  StartSmall();
  LookFrom(csg::Point<double, 3>(0, 4, 20), csg::Point<double, 3>(0, 4, 0));
  const std::shared_ptr<RenderNode> text = Root()->AddTextNode("HOW");
  ASSERT_NE(text->GetNode(), 0);
  // A 24-pixel line is 0.75 units: twelve times as large to see.
  text->SetScale(csg::Point<double, 3>(12, 12, 12));
  const Image shot = Shoot("shipped_text.png");
  ASSERT_EQ(shot.width, 320);
  // The glyphs' ink, white in the vertex colour, fills part of the box the
  // text takes: a missing font texture would fill all of it, a missing font
  // or material nothing.
  int left = shot.width, right = -1, top = shot.height, bottom = -1, ink = 0;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {
      if (shot.At(x, y)[0] < 200) continue;
      ++ink;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  ASSERT_GT(ink, 500);
  const int box = (right - left + 1) * (bottom - top + 1);
  EXPECT_LT(ink, box * 6 / 10) << ink << " of " << box;
  // Three glyphs side by side: wider than tall, centred on the node.
  EXPECT_GT(right - left, 2 * (bottom - top));
  EXPECT_NEAR((left + right) / 2, shot.width / 2, 12);
  // The hollow of the "O" in the middle shows the sky.
  EXPECT_LT(shot.At(shot.width / 2, (top + bottom) / 2)[0], 60);
}

TEST_F(ShippedResourcesTest, DesignationsSelectionsAndStockpilesDrawTheirFillAndBorder) {
  StartSmall();
  LookFrom(csg::Point<double, 3>(0, 14, 0.5), csg::Point<double, 3>(0, 0, 0));
  const csg::Region2 region(
      csg::Cube<double, 2>(csg::Point<double, 2>(-3, -3), csg::Point<double, 2>(3, 3)));
  const csg::Color4 green(0, 255, 0, 255), blue(0, 0, 255, 255);
  GeometryCreationUtils& utils = GeometryCreationUtils::GetInstance();
  struct Case {
    const char* name;
    std::shared_ptr<RenderNode> (*make)(GeometryCreationUtils&, const std::shared_ptr<RenderNode>&,
                                        const csg::Region2&, const csg::Color4& fill,
                                        const csg::Color4& border);
    int minimumBorder;
  };
  const Case cases[] = {
      {"designation",
       [](GeometryCreationUtils& u, const std::shared_ptr<RenderNode>& parent,
          const csg::Region2& r, const csg::Color4& fill, const csg::Color4& border) {
         return std::shared_ptr<RenderNode>(u.CreateDesignationNode(parent, r, border, fill, true));
       },
       200},
      {"selection",
       [](GeometryCreationUtils& u, const std::shared_ptr<RenderNode>& parent,
          const csg::Region2& r, const csg::Color4& fill, const csg::Color4& border) {
         return std::shared_ptr<RenderNode>(u.CreateSelectionNode(parent, r, fill, border));
       },
       200},
      {"stockpile",
       [](GeometryCreationUtils& u, const std::shared_ptr<RenderNode>& parent,
          const csg::Region2& r, const csg::Color4& fill, const csg::Color4& border) {
         return std::shared_ptr<RenderNode>(u.CreateStockpileNode(parent, r, fill, border));
       },
       1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<RenderNode> node = c.make(utils, Root(), region, blue, green);
    ASSERT_TRUE(node);
    const Image shot = Shoot(std::string("shipped_") + c.name + ".png");
    ASSERT_EQ(shot.width, 320);
    const int fill = Count(shot, 0, 0, 255), border = Count(shot, 0, 255, 0);
    EXPECT_GT(fill, 2000) << fill;
    EXPECT_GT(border, c.minimumBorder) << border;
    // The fill lies inside the border.
    EXPECT_GT(fill, border / 2) << fill << " " << border;
    node->Destroy();
  }
}

TEST_F(ShippedResourcesTest, ACubemitterWithoutAMaterialDrawsItsCubes) {
  StartSmall();
  LookFrom(csg::Point<double, 3>(0, 4, 16), csg::Point<double, 3>(0, 3, 0));
  // No "material": the default one, from the game's data.
  const std::string json = R"({"emission": {"rate": {"kind": "CONSTANT", "values": [300]},
                                             "angle": {"kind": "CONSTANT", "values": [30]}},
    "particle": {"speed": {"start": {"kind": "CONSTANT", "values": [4]}},
                 "scale": {"start": {"kind": "CONSTANT", "values": [0.5]}}}})";
  const K3DRes cubemitter = k3dAddResource(kCubemitterType, "test/puff.cubemitter.json", 256);
  ASSERT_TRUE(k3dLoadResource(cubemitter, json.data(), static_cast<int>(json.size())));
  const std::shared_ptr<RenderParticleSystem> puff =
      Root()->AddParticleSystem("test/puff.cubemitter.json");
  ASSERT_NE(puff->GetNode(), 0);
  EXPECT_TRUE(k3dIsResLoaded(k3dFindResource(kMaterialType, "materials/cubemitter.material.json")));
  for (int i = 0; i < 40; ++i) Frame(2);
  const Image shot = Shoot("shipped_cubemitter.png");
  ASSERT_EQ(shot.width, 320);
  // The default particle colour is red.
  const int red = Count(shot, 255, 0, 0);
  EXPECT_GT(red, 500) << red;
}

}  // namespace
}  // namespace veldrin::game_engine
