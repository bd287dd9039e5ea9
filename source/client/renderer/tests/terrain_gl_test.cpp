// The client renderers on the game's own renderer, window and mods, on an
// Xvfb of the program's own: debug outlines, and pictures of the terrain,
// an icon and the performance display kept under test-output.
#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/renderer/debug_region_node.h"
#include "client/renderer/icon_generator.h"
#include "client/renderer/image_files.h"
#include "client/renderer/perf_hud.h"
#include "client/renderer/render_destination.h"
#include "client/renderer/render_region_shape.h"
#include "client/renderer/render_sensor_list.h"
#include "client/renderer/render_terrain.h"
#include "client/renderer/renderer_services.h"
#include "client/renderer/tests/render_gl_fixtures.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/frame.h"
#include "core/system.h"
#include "core/tests/config_fixture.h"
#include "csg/mesh.h"
#include "dm/store.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "game_engine/camera.h"
#include "game_engine/debug_shapes_node.h"
#include "game_engine/legacy_game_engine/geometry_creation_utils.h"
#include "game_engine/legacy_game_engine/kiln_renderer.h"
#include "game_engine/legacy_game_engine/legacy_game_engine.h"
#include "game_engine/render_model.h"
#include "game_engine/scene.h"
#include "kiln3d/debug_shapes_node.h"
#include "kiln3d/modules.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/tests/headless_gl.h"
#include "om/components/destination.h"
#include "om/components/region_collision_shape.h"
#include "om/components/register_object_types.h"
#include "om/components/sensor.h"
#include "om/components/sensor_list.h"
#include "om/components/terrain.h"
#include "om/entity.h"
#include "resources/resource_manager.h"

namespace veldrin::client {
namespace {

namespace fs = std::filesystem;
using csg::Cube3;
using csg::Point3;
using testing::Box;
using testing::Image;
using testing::OutputFile;
using testing::ReadPng;
using testing::TerrainGlTest;

// Walks one outline through selection, a change of region, hiding and the loss of its entity. The
// debug value selects what is drawn: an entity's id for that entity, -1 for all and 0 for none.
TEST_F(TerrainGlTest, DebugRegionNodesAreNumberedAndFollowTheirRegion) {
  auto shape = entity_->AddComponent<om::RegionCollisionShape>();
  auto box = RegionBox(Box(0, 0, 0, 1, 1, 1));
  shape->SetRegion(box);
  RenderRegionCollisionShape render(entity_, shape, Services());
  EXPECT_EQ(render.GetDebugNode(), nullptr);

  ShowDebugShapes(int(entity_->GetObjectId()));
  const auto first = render.GetDebugNode();
  ASSERT_NE(first, nullptr);
  const std::string name = first->GetName();
  ASSERT_EQ(name.rfind("debug region ", 0), 0u);
  // The prefix is 13 characters long, so the number starts at index 13. It is read and not
  // assumed, since the test relies just on the next node being one higher.
  const int n = std::stoi(name.substr(13));
  // The outline is shifted by half a unit in x and z while y stays as it is, so a box from 0 to 1
  // is drawn from -0.5 to 0.5 across and from 0 to 1 in height.
  EXPECT_EQ(LineBounds(first), Box(-0.5, 0, -0.5, 0.5, 1, 0.5));
  EXPECT_EQ(Lines(first).front().r, 90.0f / 255);
  EXPECT_FLOAT_EQ(Lines(first).front().a, 128.0f / 255);

  // Selected again: a new node, the next number.
  ShowDebugShapes(int(entity_->GetObjectId()));
  ASSERT_NE(render.GetDebugNode(), first);
  EXPECT_EQ(render.GetDebugNode()->GetName(), "debug region " + std::to_string(n + 1));

  // It follows the region box.
  box->Set(csg::Region3(Box(2, 0, 2, 4, 3, 4)));
  // The new region waits in the buffered tracer until this flush; before it the outline still
  // shows the old box.
  buffered_->Flush();
  EXPECT_EQ(LineBounds(render.GetDebugNode()), Box(1.5, 0, 1.5, 3.5, 3, 3.5));

  // Another entity's id and 0 hide it; -1 shows every entity.
  ShowDebugShapes(int(entity_->GetObjectId()) + 1000);
  EXPECT_EQ(render.GetDebugNode(), nullptr);
  ShowDebugShapes(-1);
  EXPECT_NE(render.GetDebugNode(), nullptr);
  ShowDebugShapes(0);
  EXPECT_EQ(render.GetDebugNode(), nullptr);

  // Once the entity is gone its outline no longer follows the region.
  ShowDebugShapes(-1);
  const auto last = render.GetDebugNode();
  // Drops the fixture's hold on the entity while the region box lives on in the test. The change
  // to 9 units must then leave the outline at its previous bounds of 1.5 to 3.5.
  entity_.reset();
  box->Set(csg::Region3(Box(0, 0, 0, 9, 9, 9)));
  buffered_->Flush();
  EXPECT_EQ(LineBounds(last), Box(1.5, 0, 1.5, 3.5, 3, 3.5));
}

TEST_F(TerrainGlTest, DestinationsOutlineTheirThreeRegions) {
  // Set before the renderer exists, so the renderer has to pick the value up on construction; no
  // later change would prompt it to draw.
  ShowDebugShapes(-1);
  auto destination = entity_->AddComponent<om::Destination>();
  destination->SetRegion(RegionBox(Box(0, 0, 0, 2, 1, 2)));
  destination->SetReserved(RegionBox(Box(0, 0, 0, 1, 1, 1)));
  RenderDestination render(entity_, destination, Services());
  // Made while selected: drawn at once; the empty adjacent region commits
  // an empty drawing.
  for (int slot = 0; slot < RenderDestination::kSlots; ++slot)
    ASSERT_NE(render.GetRegionNode(slot), nullptr) << slot;
  // Slot 0 is the region itself, 1 the reserved one and 2 the adjacent one. The region from 0 to 2
  // shows the same half-unit shift in x and z, hence -0.5 to 1.5.
  EXPECT_EQ(LineBounds(render.GetRegionNode(0)), Box(-0.5, 0, -0.5, 1.5, 1, 1.5));
  EXPECT_EQ(Lines(render.GetRegionNode(1)).front().g, 1.0f);
  EXPECT_TRUE(Lines(render.GetRegionNode(2)).empty());
  ShowDebugShapes(0);
  // Hiding drops the nodes of all slots, including the one whose drawing was empty.
  for (int slot = 0; slot < RenderDestination::kSlots; ++slot)
    EXPECT_EQ(render.GetRegionNode(slot), nullptr);
}

TEST_F(TerrainGlTest, SensorsAreDrawnAsBoxesUntilHidden) {
  auto sensors = entity_->AddComponent<om::SensorList>();
  sensors->AddSensor("sight", 2);
  auto sight = sensors->GetSensors().Get("sight");
  ASSERT_TRUE(sight);
  // Gives the sensor an exact cube of 4 by 2 by 4, so the bounds below do not depend on how a size
  // passed to AddSensor is turned into a cube.
  sight->SetCube(csg::Cube3i(csg::Point3i(0, 0, 0), csg::Point3i(4, 2, 4), 0));
  RenderSensorList render(entity_, sensors, Services());
  EXPECT_EQ(render.GetSensorNodeCount(), 0u);
  ShowDebugShapes(int(entity_->GetObjectId()));
  const auto node = render.GetSensorNode("sight");
  ASSERT_NE(node, nullptr);
  EXPECT_STREQ(node->GetName(), "sight");
  // Unlike region outlines, a sensor's box is shifted by half a unit on all three axes: a height
  // of 0 to 2 is drawn from -0.5 to 1.5.
  EXPECT_EQ(LineBounds(node), Box(-0.5, -0.5, -0.5, 3.5, 1.5, 3.5));
  EXPECT_EQ(Lines(node).front().g, 192.0f / 255);
  ShowDebugShapes(0);
  EXPECT_EQ(render.GetSensorNodeCount(), 0u);
  ShowDebugShapes(-1);
  EXPECT_NE(render.GetSensorNode("sight"), nullptr);
  // The earlier node is still held for this comparison. Showing again must build a new node and
  // not bring the hidden one back.
  EXPECT_NE(render.GetSensorNode("sight"), node);
}

// Green ground with a cut through it, under a red sky.
TEST_F(TerrainGlTest, TheTerrainIsDrawnWithItsCut) {
  // The colour travels as the integer tag of the cube, which is what the terrain is coloured from.
  const int kGreen = int(csg::Color4(0, 255, 0, 255).ToInteger());
  auto terrain = entity_->AddComponent<om::Terrain>();
  // A slab 64 units square with its top at height 4, centred on the origin the camera looks at.
  terrain->AddTile(csg::Region3(Box(-32, 0, -32, 32, 4, 32, kGreen)));
  RenderTerrain render(Root(), entity_, terrain, Services());
  // The cut takes the middle 8 by 8 units down to height 1, leaving a floor one unit thick.
  auto cut = RegionBox(Box(-4, 1, -4, 4, 4, 4));
  render.AddCut(cut);
  const auto camera = renderer_->GetCamera();
  ASSERT_TRUE(camera);
  camera->SetPosition(Point3(0, 30, 40));
  camera->LookAt(Point3(0, 0, 0));
  Frame();
  Frame();
  const Image image = Screenshot("client_terrain.png");
  ASSERT_GT(image.width, 0);
  // Three quarters of the way down the picture lies ground on the near side of the cut. Channels
  // are compared with each other and not with fixed values, so shading cannot upset the check.
  const uint8_t* ground = image.At(image.width / 2, image.height * 3 / 4);
  EXPECT_GT(ground[1], ground[0]) << int(ground[0]) << " " << int(ground[1]);
  // Row 2 is at the upper edge of the picture, above the ground, where the red background shows.
  const uint8_t* sky = image.At(image.width / 2, 2);
  EXPECT_GT(sky[0], sky[1]);
}

// A blue block; records how it was posed.
class IconTestSubject : public IconSubject {
 public:
  explicit IconTestSubject(std::shared_ptr<game_engine::RenderModel> model)
      : model_(std::move(model)) {}
  std::shared_ptr<game_engine::RenderNode> GetNode() override { return model_; }
  bool HasAnimation(const std::string& animation) override {
    asked.push_back(animation);
    // Just one of the fall-back animations exists, which forces the generator past its first
    // choice.
    return animation == "idle.json";
  }
  void ApplyCustomPose(const std::string& animation, int timeMs) override {
    posed.push_back(animation + " " + std::to_string(timeMs));
  }
  void Destroy() override { model_->Destroy(); }
  // Static because the generator owns the subject through a unique_ptr and the test has no access
  // to it; the records must also outlast the subject.
  static std::vector<std::string> asked;
  static std::vector<std::string> posed;

 private:
  std::shared_ptr<game_engine::RenderModel> model_;
};
std::vector<std::string> IconTestSubject::asked;
std::vector<std::string> IconTestSubject::posed;

TEST_F(TerrainGlTest, AnIconIsRenderedCroppedAndWritten) {
  // The factory ignores the requested name and builds the same block under whatever root it is
  // given, so the test needs no entity or model file.
  IconGenerator generator(
      *renderer_, res::ResourceManager::GetInstance(),
      core::System::GetInstance().GetTempDirectory(),
      [](const std::string&,
         const std::shared_ptr<game_engine::RenderNode>& root) -> std::unique_ptr<IconSubject> {
        // Two units wide and deep and three high, so the picture has to be fitted to a subject
        // that is taller than it is wide.
        csg::Mesh mesh;
        csg::RegionToMesh(csg::Region3i(csg::Cube3i(csg::Point3i(0, 0, 0), csg::Point3i(2, 3, 2),
                                                    int(csg::Color4(0, 0, 255, 255).ToInteger()))),
                          mesh, Point3(-1, 0, -1), false, 0);
        return std::make_unique<IconTestSubject>(
            game_engine::GeometryCreationUtils::GetInstance().AddMeshNode(
                root, mesh, "materials/voxel.material.json"));
      });
  std::string path;
  bool ok = false;
  int answers = 0;
  // The answer arrives during a later frame, and the callback writes to locals by reference. That
  // works because the frames are run further down, while those locals are still in scope.
  generator.GenerateIcon("brindlemoor:test:block", [&](const std::string& p, bool o) {
    path = p;
    ok = o;
    ++answers;
  });
  // Stops at the first answer and gives up after three frames, so a generator that never answers
  // fails the test and does not hang it.
  for (int i = 0; i < 3 && answers == 0; ++i) Frame();
  ASSERT_EQ(answers, 1);
  ASSERT_TRUE(ok);
  // Without icon settings: the idle fall-backs, in order.
  EXPECT_EQ(IconTestSubject::asked, (std::vector<std::string>{"idle_breathe.json", "idle.json"}));
  EXPECT_EQ(IconTestSubject::posed, (std::vector<std::string>{"idle.json 0"}));
  // The colons of the name become dots in the file name, and the path is relative to the temporary
  // directory handed to the generator.
  EXPECT_EQ(path, "saved_objects/generated_icons/brindlemoor.test.block.png");
  const fs::path file = core::System::GetInstance().GetTempDirectory() / path;
  // Copied to the kept output before the original is removed at the end.
  fs::copy_file(file, OutputFile("client_icon.png"), fs::copy_options::overwrite_existing);
  const Image icon = ReadPng(file);
  ASSERT_GT(icon.width, 0);
  // The crop must stay square although the block is not, and may not exceed 256 pixels.
  EXPECT_EQ(icon.width, icon.height);
  EXPECT_LE(icon.width, 256);
  const uint8_t* centre = icon.At(icon.width / 2, icon.height / 2);
  // The block covers the centre, so the pixel there is fully opaque.
  EXPECT_EQ(centre[3], 255);
  EXPECT_GT(centre[2], centre[0]);  // blue, in RGBA order
  fs::remove(file);
}

TEST_F(TerrainGlTest, ThePerformanceDisplayDrawsBarsAndALegend) {
  PerfHud hud(Services(), *engine_);
  static const char kBig[] = "render fire traces";
  static const char kSmall[] = "update perfhud";
  // Identical frames keep the bars at the same height throughout the history, so the column
  // sampled below does not matter much.
  for (int i = 0; i < 300; ++i) {
    perfmon::Frame frame;
    frame.GetCounter(kBig)->Add(uint64_t(perfmon::MillisecondsToCounter(60)));
    frame.GetCounter(kSmall)->Add(uint64_t(perfmon::MillisecondsToCounter(20)));
    hud.GetHistory().AddFrame(frame);
  }
  Frame();
  Frame();
  const Image image = Screenshot("client_perf_display.png");
  ASSERT_GT(image.width, 0);
  // The bottom of the graph is the largest counter, rank 0's colour.
  const csg::Rect2& rect = hud.GetRect();
  // The display's rectangle is measured in picture heights on both axes, so x is multiplied by the
  // height as well: x 0.5 in a picture 600 pixels high is column 300.
  const double scale = image.height;
  // Taken 100 pixels in from the left edge and 20 up from the bottom, well inside the bar of 60
  // milliseconds.
  const uint8_t* bar = image.At(int(rect.min.x * scale + 100), int(rect.max.y * scale) - 20);
  EXPECT_NEAR(bar[0], 0xbf, 8);
  EXPECT_NEAR(bar[1], 0x36, 8);
  EXPECT_NEAR(bar[2], 0x32, 8);
  // The first swatch of the legend has the same colour.
  const double xSplit = rect.min.x + 0.75 * (rect.max.x - rect.min.x);
  // The legend begins three quarters of the way across the rectangle, and 8 pixels in from its
  // corner lies within the first swatch.
  const uint8_t* swatch = image.At(int(xSplit * scale) + 8, int(rect.min.y * scale) + 8);
  EXPECT_NEAR(swatch[0], 0xbf, 8);
  // Its label, "render fire traces" in white over a black shadow, 21 pixels
  // right of the swatch: the game's font texture must give it strokes.
  int white = 0, shadow = 0;
  // The area searched is 20 rows high and 10 pixels wide per character. The label has 18
  // characters, the closing null of the array not counted, which makes 180 columns.
  const int labelX = int(xSplit * scale) + 21, labelY = int(rect.min.y * scale);
  for (int y = labelY; y < labelY + 20; ++y) {
    for (int x = labelX; x < labelX + 10 * int(sizeof(kBig) - 1); ++x) {
      const uint8_t* p = image.At(x, y);
      // Pixels between the two limits, such as blended edges of the strokes, count for neither
      // side, and a coloured background cannot pass for text.
      if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++white;
      if (p[0] < 40 && p[1] < 40 && p[2] < 40) ++shadow;
    }
  }
  EXPECT_GT(white, 300) << "label strokes";
  EXPECT_GT(shadow, 100) << "label shadow";
  // The report lists the larger counter first and gives milliseconds per frame, not the sum over
  // 300 frames. Both counters are named, so nothing is left for the remainder.
  EXPECT_EQ(hud.GetReport(),
            "Timeline profile:\n  render fire traces: 60\n  update perfhud: 20\n"
            "  remaining counters...: 0\n");
}

}  // namespace
}  // namespace veldrin::client
