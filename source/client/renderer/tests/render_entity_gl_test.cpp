// The client renderer on the game's renderer: a window on the program's
// own display, the game's mods and pipelines.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/renderer/highlights.h"
#include "client/renderer/icon_requests.h"
#include "client/renderer/image_files.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_host.h"
#include "client/renderer/scene_query.h"
#include "client/renderer/tests/render_gl_fixtures.h"
#include "core/system.h"
#include "core/tests/category_level.h"
#include "dm/store.h"
#include "game_engine/camera.h"
#include "game_engine/legacy_game_engine/kiln_renderer.h"
#include "game_engine/render_model.h"
#include "game_engine/scene.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/modules.h"
#include "kiln3d/renderer.h"
#include "om/components/mob.h"
#include "om/components/model_layer.h"
#include "om/components/model_variants.h"
#include "om/components/render_info.h"
#include "om/entity.h"
#include "resources/resource_manager.h"

namespace veldrin::client {
namespace {

namespace fs = std::filesystem;
using testing::Blue;
using testing::Green;
using testing::Image;
using testing::OutputFile;
using testing::ReadPng;
using testing::RenderEntityGlTest;
using testing::Sky;
using testing::Text;

TEST_F(RenderEntityGlTest, AVoxelEntityShowsInItsColours) {
  auto renderEntity = Cube();
  ASSERT_TRUE(renderEntity->IsValid());
  // The whole list is compared, so any further material beside the voxel one would fail the test.
  EXPECT_EQ(Materials(renderEntity), std::vector<std::string>{"materials/voxel.material.json"});
  auto camera = renderer_->GetCamera();
  camera->SetPosition(csg::Point3(0, 2, 10));
  camera->LookAt(csg::Point3(0, 2, 0));
  Frame();
  Frame();
  const Image image = Shot("client_voxel_entity.png");
  // These are assertions because the fixed sample points below only mean something in a 640 by 480
  // image. Row 240 is half of its height and column 320 half of its width, so x 300 and 340 lie
  // just on either side of the middle, while 20 and 620 are close to the edges.
  ASSERT_EQ(image.width, 640);
  ASSERT_EQ(image.height, 480);
  // The cube fills the middle. Matrices are mirrored in x against the
  // file, so the file's blue half is on the right as the camera sees it.
  for (int x : {200, 300})
    EXPECT_TRUE(Green(image.At(x, 240))) << x << ": " << Text(image.At(x, 240));
  for (int x : {340, 440})
    EXPECT_TRUE(Blue(image.At(x, 240))) << x << ": " << Text(image.At(x, 240));
  for (int x : {20, 620}) EXPECT_TRUE(Sky(image.At(x, 240))) << x << ": " << Text(image.At(x, 240));

  // Hidden by a visibility handle, the cube is gone from the next frame.
  auto handle = renderEntity->GetVisibilityOverrideHandle();
  // The handle has to stay alive through the frame and the shot, because its destructor shows the
  // entity again.
  handle->SetVisible(false);
  Frame();
  const Image hidden = Shot("client_voxel_entity_hidden.png");
  // The same two points were green and blue in the first shot, so sky here means that the cube has
  // gone and not that the camera missed it.
  for (int x : {300, 340})
    EXPECT_TRUE(Sky(hidden.At(x, 240))) << x << ": " << Text(hidden.At(x, 240));
}

// Checks that an override can be taken back: the voxel material the cube started with returns
// after the second call, so it has to survive while another material is in force. A frame is drawn
// after each change before the materials are read.
TEST_F(RenderEntityGlTest, MaterialOverridesReachEveryMesh) {
  auto renderEntity = Cube();
  renderEntity->SetMaterialOverride("materials/terrain.material.json");
  Frame();
  EXPECT_EQ(Materials(renderEntity), std::vector<std::string>{"materials/terrain.material.json"});
  renderEntity->SetMaterialOverride("");
  Frame();
  EXPECT_EQ(Materials(renderEntity), std::vector<std::string>{"materials/voxel.material.json"});
}

// The debug value is matched against the entity's id. For an entity with id 12, the values -1 and
// 12 show the axes, while 112 and 0 do not.
TEST_F(RenderEntityGlTest, MobDebugAxesFollowTheShownEntity) {
  auto entity = store_->AllocObject<om::Entity>();
  entity->AddComponent<om::Mob>();
  auto renderEntity =
      host_->CreateRenderEntity(engine_->GetScene("default")->GetRootNode(), entity, 0);
  // CreateRenderEntity returns an unfinished render entity. Finishing it makes the component
  // renderers, here the one for the mob, and there would be nothing to draw the axes without that.
  renderEntity->FinishConstruction();
  struct Step {
    int value;
    bool shown;
  };
  const int id = static_cast<int>(entity->GetObjectId());
  // Shown and hidden alternate, so each step has to change the state the last one left. No frame
  // is drawn between setting the value and looking for the node, so the axes have to come and go
  // within the call.
  for (const Step& step : {Step{-1, true}, Step{id + 100, false}, Step{id, true}, Step{0, false}}) {
    host_->SetShowDebugShapes(step.value);
    EXPECT_EQ(static_cast<bool>(renderEntity->FindNode("mob debug axes")), step.shown)
        << step.value;
  }
}

TEST_F(RenderEntityGlTest, ScreenshotsAndOffscreenImagesAreWrittenAsPngs) {
  Cube();
  auto camera = renderer_->GetCamera();
  camera->SetPosition(csg::Point3(0, 2, 10));
  camera->LookAt(csg::Point3(0, 2, 0));
  Frame();
  const fs::path data = root_ / "data";
  // ImageFiles chooses the file and this callback fills it: it draws a fresh frame, saves that,
  // and throws when the renderer reports that saving failed. The second argument is ignored.
  ImageFiles files(data, [this](const fs::path& file, int) {
    Frame();
    if (!renderer_->SaveScreenshot(file.string())) throw std::runtime_error("no screenshot");
  });
  const std::string path = files.TakeScreenshot("screenshot");
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(fs::path(path).parent_path(), data / "screenshots");
  const Image shot = ReadPng(path);
  ASSERT_EQ(shot.width, 640);
  ASSERT_EQ(shot.height, 480);
  EXPECT_TRUE(Green(shot.At(300, 240))) << Text(shot.At(300, 240));
  EXPECT_TRUE(Sky(shot.At(20, 240))) << Text(shot.At(20, 240));

  // The screenshot's own bytes are handed in as the off-screen image, so the file written from
  // them has to decode to exactly the same pixels.
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // The name has a folder and no extension. The folder is kept below saved_objects and .png is
  // appended, giving saved_objects/generated_icons/cube.png.
  files.SaveOffscreenImage("generated_icons/cube", bytes);
  const Image saved = ReadPng(data / "saved_objects" / "generated_icons" / "cube.png");
  EXPECT_EQ(saved.width, 640);
  EXPECT_EQ(saved.rgba, shot.rgba);
}

TEST_F(RenderEntityGlTest, HighlightingSelectsTheModelInItsColour) {
  auto renderEntity = Cube();
  Highlights highlights(*host_);
  // This is a reference to the renderer's own list and not a copy, so the later checks see what
  // highlighting changes. Sizes are compared with the one before, as the list may already hold
  // other selections.
  const std::vector<Kiln3D::SelectionEntry>& selected = Kiln3D::Modules::renderer().selectedNodes();
  const size_t before = selected.size();
  highlights.HighlightEntity(entities_.back(), csg::Point3(1, 0.5, 0));
  ASSERT_EQ(selected.size(), before + 1);
  // The point's x, y and z arrive as red, green and blue. The three values differ, so swapped
  // channels would be noticed.
  EXPECT_FLOAT_EQ(selected.back().red, 1.0f);
  EXPECT_FLOAT_EQ(selected.back().green, 0.5f);
  EXPECT_FLOAT_EQ(selected.back().blue, 0.0f);
  // Highlighting takes the entity itself, but switching it off takes only the object id, so the id
  // has to be enough to find the selected node again.
  highlights.UnhighlightEntity(entities_.back()->GetObjectId());
  EXPECT_EQ(selected.size(), before);
}

// The two stores number their objects apart: an authored entity (a
// script's preview) can share its id with a replica component, and it is
// still the one switched off.
TEST_F(RenderEntityGlTest, UnhighlightingSwitchesOffTheAuthoredEntityThoughAReplicaObjectHasItsId) {
  // The level is set for the length of the test because the test ends by counting a log line.
  veldrin::testing::ScopedCategoryLevel level(log::categories.client.core, 5);
  dm::Store authoring(3, "tmp");
  om::RegisterObjectTypes(authoring);
  authoring.AddTracer(std::make_shared<dm::TracerSync>("client om"), 0);
  const auto authoringRender = std::make_shared<dm::TracerBuffered>("client render", authoring);
  for (int category = 2; category <= 5; ++category) authoring.AddTracer(authoringRender, category);
  // Entities of the store that is behind, until both give the same id next.
  std::vector<std::shared_ptr<om::Entity>> fillers;
  // Each round allocates an entity in the store whose next id is lower, and the pointer becomes
  // null, ending the loop, when both are equal. If the replica store stands at 9 and the authoring
  // store at 2, authoring entities are made until that store reaches 9 as well.
  for (dm::Store* behind = nullptr;
       (behind = store_->PeekNextObjectId() < authoring.PeekNextObjectId()   ? store_.get()
                 : authoring.PeekNextObjectId() < store_->PeekNextObjectId() ? &authoring
                                                                             : nullptr);) {
    fillers.push_back(behind->AllocObject<om::Entity>());
  }
  // These two have to be the first allocations after the loop, one in each store, since any other
  // would move the ids apart again. The assertion below stops the test if they differ, as it would
  // then prove nothing.
  const std::shared_ptr<om::Mob> replicaComponent = store_->AllocObject<om::Mob>();
  const std::shared_ptr<om::Entity> authored = authoring.AllocObject<om::Entity>();
  const uint32_t id = authored->GetObjectId();
  ASSERT_EQ(replicaComponent->GetObjectId(), id);
  authored->AddComponent<om::ModelVariants>()->AddVariant("default")->AddModel(
      "rtest/models/cube.qb");
  authored->AddComponent<om::RenderInfo>()->SetScale(1.0f);
  auto renderEntity =
      host_->CreateRenderEntity(engine_->GetScene("default")->GetRootNode(), authored, 0);
  // The render entity was only queued so far. With std::nullopt this finishes all that are
  // pending, so the cube's model exists before it is highlighted.
  host_->GetMaps().CreateRenderEntities(std::nullopt);

  Highlights highlights(*host_);
  const std::vector<Kiln3D::SelectionEntry>& selected = Kiln3D::Modules::renderer().selectedNodes();
  const size_t before = selected.size();
  highlights.HighlightEntity(authored, csg::Point3(1, 0, 0));
  ASSERT_EQ(selected.size(), before + 1);
  highlights.UnhighlightEntity(id);
  EXPECT_EQ(selected.size(), before);
  EXPECT_FALSE(highlights.IsHighlighted(id));
  const std::vector<std::string> messages = log_->Messages();
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [&](const std::string& line) {
                            return line.find("| unhighlighting " + std::to_string(id)) !=
                                   std::string::npos;
                          }),
            1);
  // The maps hold on to a registered render entity, so without this call it could outlive the
  // authoring store, which is local to the test.
  renderEntity->Destroy();
}

TEST_F(RenderEntityGlTest, AQueryAtTheCubeFindsItsFrontFaceAndEntityInEveryNewScene) {
  // Each game initialises the engine again, which makes its scenes anew.
  for (int game = 0; game < 2; ++game) {
    engine_->Initialize();
    auto renderEntity = Cube();
    // The camera is fetched in each round, because one kept from the first round would belong to a
    // scene that Initialize has replaced.
    auto camera = renderer_->GetCamera();
    ASSERT_TRUE(camera);
    camera->SetPosition(csg::Point3(0, 2, 10));
    camera->LookAt(csg::Point3(0, 2, 0));
    Frame();
    const SceneQuery query(renderer_.get(), *host_, [] { return true; });
    const RaycastResult result = query.QueryScene(300, 240, 0);
    // An assertion and not an expectation, since calling front() on an empty list is undefined.
    ASSERT_FALSE(result.GetResults().empty()) << game;
    const auto& hit = result.GetResults().front();
    EXPECT_EQ(hit.entity.lock(), entities_.back()) << game;
    // The camera looks along z from 10 towards 0, so the face it sees points back at it and the
    // normal's z is close to 1. The hit may lie between z 1.4 and 2.6.
    EXPECT_GT(hit.normal.z, 0.9) << game << " " << hit.normal;
    EXPECT_NEAR(hit.intersection.z, 2.0, 0.6) << game << " " << hit.intersection;
    EXPECT_GT(hit.intersection.y, 0.0) << game;
    EXPECT_LT(hit.intersection.y, 4.0) << game;
    // The maps would otherwise keep this render entity, with nodes in the old scene, into the next
    // round.
    renderEntity->Destroy();
  }
}

TEST_F(RenderEntityGlTest, IconRequestsAreAnsweredWithTheWrittenPictureOrEmpty) {
  WriteModFile("entities/cube.json", R"({"type": "entity"})");
  // The manager is reset after the manifest is written, so that it does not go on with what it
  // knew of the mod before.
  res::ResourceManager::GetInstance().Reset();
  int made = 0;
  // Counts its calls, which lets the test tell a newly drawn icon from a repeated answer. The
  // entities are also stored in the fixture, so they live on after the factory returns.
  const IconRequests::EntityFactory cubes = [this, &made](const std::string& uri) {
    ++made;
    auto entity = store_->AllocObject<om::Entity>();
    entity->SetUri(uri);
    entity->AddComponent<om::ModelVariants>()->AddVariant("default")->AddModel(
        "rtest/models/cube.qb");
    entities_.push_back(entity);
    return entity;
  };
  std::vector<std::string> answers;
  const auto record = [&answers](const std::string& path) { answers.push_back(path); };

  // Without a renderer, or without an entity to draw: answered empty.
  IconRequests(nullptr, *host_, cubes).GenerateIcon("rtest/entities/cube.json", record);
  EXPECT_EQ(answers, std::vector<std::string>{""});
  EXPECT_EQ(made, 0);
  answers.clear();
  IconRequests none(renderer_.get(), *host_, [](const std::string&) { return nullptr; });
  none.GenerateIcon("rtest/entities/cube.json", record);
  // The answer may come only after some frames, so up to three are drawn, stopping at the first
  // answer. If none comes, the list stays empty and the comparison below fails.
  for (int i = 0; i < 3 && answers.empty(); ++i) Frame();
  EXPECT_EQ(answers, std::vector<std::string>{""});
  answers.clear();

  IconRequests icons(renderer_.get(), *host_, cubes);
  icons.GenerateIcon("rtest/entities/cube.json", record);
  for (int i = 0; i < 3 && answers.empty(); ++i) Frame();
  // The answer is relative to the temp directory. The slashes of the requested uri become dots and
  // .png is appended, so rtest/entities/cube.json is stored as rtest.entities.cube.json.png in one
  // flat folder.
  const std::string path = "saved_objects/generated_icons/rtest.entities.cube.json.png";
  ASSERT_EQ(answers, std::vector<std::string>{path});
  EXPECT_EQ(made, 1);
  const fs::path file = core::System::GetInstance().GetTempDirectory() / path;
  const Image icon = ReadPng(file);
  // A copy goes to the test output because the original is deleted at the end.
  fs::copy_file(file, OutputFile("client_icon_request.png"), fs::copy_options::overwrite_existing);
  ASSERT_GT(icon.width, 0);
  EXPECT_EQ(icon.width, icon.height);
  // Full alpha shows that the cube covers the middle pixel. Both colours are accepted, as either
  // half of the cube may lie there.
  const uint8_t* centre = icon.At(icon.width / 2, icon.height / 2);
  EXPECT_EQ(centre[3], 255);
  EXPECT_TRUE(Green(centre) || Blue(centre)) << Text(centre);

  // Asked again, the same picture answers at once.
  icons.GenerateIcon("rtest/entities/cube.json", record);
  EXPECT_EQ(answers, (std::vector<std::string>{path, path}));
  // The count is still 1, so the repeated answer did not ask the factory for another entity.
  EXPECT_EQ(made, 1);
  // Removed so that a later run does not find a picture already in place.
  fs::remove(file);
}

}  // namespace
}  // namespace veldrin::client
