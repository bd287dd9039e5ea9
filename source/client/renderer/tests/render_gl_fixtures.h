/*
 * Runs the game engine headless inside gtest fixtures, fills a client store with test entities and
 * reads the drawn frames back as pixels. A test changes the store or the services, calls Frame to
 * run the frame-start callbacks and draw, then saves a picture that ReadPng turns into an Image
 * for the colour predicates. The engine is registered as the process's single instance, so each
 * start needs its stop. Whatever borrows the engine or the store has to be released before them,
 * which fixes the order of both TearDown methods.
 */
#pragma once

// The fixtures of the GL programs that draw with the client renderer on the
// game's renderer, its window and the game's mods: the renderer's own, the
// user interface's and the client's. A program defines VELDRIN_GAME_MODS
// and CLIENT_TEST_OUTPUT, where its pictures go.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_manager.h"
#include "client/core/frame_start_info.h"
#include "client/renderer/render_entity.h"
#include "client/renderer/render_host.h"
#include "client/renderer/render_process.h"
#include "client/renderer/renderer_services.h"
#include "core/config.h"
#include "core/guard.h"
#include "core/system.h"
#include "core/tests/config_fixture.h"
#include "core/tests/log_file.h"
#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "dm/store.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "dm/types/value_type_names.h"
#include "game_engine/debug_shapes_node.h"
#include "game_engine/legacy_game_engine/geometry_creation_utils.h"
#include "game_engine/legacy_game_engine/kiln_renderer.h"
#include "game_engine/legacy_game_engine/legacy_game_engine.h"
#include "game_engine/render_model.h"
#include "game_engine/scene.h"
#include "kiln3d/debug_shapes_node.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_node_api.h"
#include "kiln3d/modules.h"
#include "kiln3d/scene_manager.h"
#include "kiln3d/tests/headless_gl.h"
#include "lib/voxel/qubicle_writer.h"
#include "om/components/model_layer.h"
#include "om/components/model_variants.h"
#include "om/components/register_object_types.h"
#include "om/components/render_info.h"
#include "om/entity.h"
#include "resources/resource_manager.h"

namespace veldrin::client::testing {

// Read from the low byte up: 0x10 is red 16, 0x20 is green 32, then blue 255 and alpha 255. Blue
// accepts this colour, since 255 is above 2 * 32 + 5 = 69.
inline constexpr uint32_t kBlueWord = 0xffff2010;  // alpha, blue, green, red
inline constexpr uint32_t kGreenWord = 0xff10ff20;
// Parameter index that Materials reads as an integer and resolves to a resource name.
inline constexpr int kMaterialParam = 4;

// Pixels are packed four bytes each with no padding between rows. A failed read is the default
// value: zero width and height and an empty buffer.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  // In a picture 640 wide, pixel (3, 2) starts at byte (2 * 640 + 3) * 4 = 5132. The caller keeps
  // x and y inside the picture, and the pointer lasts only as long as rgba is left unchanged.
  const uint8_t* At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Failure is reported by an empty Image, not by an exception, so a test should check the size
// before it calls At.
inline Image ReadPng(const std::filesystem::path& path) {
  Image image;
  png_image png{};
  // libpng refuses the structure unless its version is set before the first call.
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return image;
  // Asks libpng to convert to RGBA whatever layout the file has. It must come before
  // PNG_IMAGE_SIZE, which computes the buffer size from the format.
  png.format = PNG_FORMAT_RGBA;
  image.rgba.resize(PNG_IMAGE_SIZE(png));
  // A row stride of 0 means tightly packed rows, which is the layout At computes with.
  if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
    png_image_free(&png);
    // A new Image is returned because image.rgba has already been resized and may be partly
    // filled.
    return Image();
  }
  // The size is set only once the pixels are in, so a non-zero width means that rgba is complete.
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  return image;
}

// An existing folder is no error for create_directories, so this can run for each picture. The
// same name gives the same path, which lets a fixture save through one call and read through the
// next.
inline std::filesystem::path OutputFile(const std::string& name) {
  const std::filesystem::path folder = CLIENT_TEST_OUTPUT;
  std::filesystem::create_directories(folder);
  return folder / name;
}

// The game's engine on the program's display, over the configuration
// already loaded, drawing the world; the process's engine until it stops.
inline void StartGlEngine(std::unique_ptr<game_engine::LegacyGameEngine>& engine,
                          std::shared_ptr<game_engine::KilnRenderer>& renderer) {
  engine = std::make_unique<game_engine::LegacyGameEngine>();
  // The instance is a plain pointer. Ownership stays with the caller's unique_ptr, so StopGlEngine
  // has to clear it.
  game_engine::GameEngine::SetInstance(engine.get());
  renderer = std::dynamic_pointer_cast<game_engine::KilnRenderer>(engine->GetRenderer());
  // ASSERT_TRUE returns from this function only, and needs it to return void. That is why the
  // results leave through the reference parameters and the callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(renderer);
  Kiln3D::testing::HeadlessGl::keepDriverLoaded();
  engine->Initialize();
  renderer->SetDrawWorld(true);
}

// Also works after a start that stopped halfway: a null engine skips Shutdown, and resetting null
// pointers does nothing. The renderer reference is dropped before the engine that handed it out.
inline void StopGlEngine(std::unique_ptr<game_engine::LegacyGameEngine>& engine,
                         std::shared_ptr<game_engine::KilnRenderer>& renderer) {
  if (engine) engine->Shutdown();
  renderer.reset();
  engine.reset();
  game_engine::GameEngine::SetInstance(nullptr);
}

// The game's engine and renderer over the game's mods, with a mod of the
// test's own beside them, and the client's store with its tracers.
class RenderEntityGlTest : public veldrin::testing::ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    std::filesystem::create_directories(root_ / "mods");
    // Each mod is linked on its own so that mods is a real folder of the test. WriteModFile can
    // then add rtest to it without writing into the game's folder.
    for (const std::filesystem::directory_entry& mod :
         std::filesystem::directory_iterator(VELDRIN_GAME_MODS)) {
      std::filesystem::create_directory_symlink(mod.path(), root_ / "mods" / mod.path().filename());
    }
    WriteModFile("manifest.json", R"({"info": {"version": 3}})");
    // 4 x 4 x 4: blue where the file's x is below 2, green above.
    voxel::FileMatrix matrix{"body", {4, 4, 4}, {-2, 0, -2}, {}};
    // x runs fastest, then y, then z, so a voxel sits at index z * 16 + y * 4 + x. Index 5 is x 1,
    // y 1 and blue; index 6 is x 2, y 1 and green.
    for (int z = 0; z < 4; ++z)
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) matrix.words.push_back(x < 2 ? kBlueWord : kGreenWord);
    WriteModFile("models/cube.qb", voxel::WriteQubicle({matrix}));
    // The file has to exist before Load reads the configuration, and Load has to run before the
    // engine starts on it.
    WriteFile(RootFile(), R"({"renderer": {"run_once": true, "enable_vsync": false,
      "enable_shadows": false, "screen_width": 640, "screen_height": 480}})");
    Load(core::Config::GetInstance());
    log_ = std::make_unique<veldrin::testing::LogFile>();
    res::ResourceManager::GetInstance().Reset();
    ASSERT_NO_FATAL_FAILURE(StartGlEngine(engine_, renderer_));

    store_ = std::make_unique<dm::Store>(2, "game");
    om::RegisterObjectTypes(*store_);
    store_->AddTracer(std::make_shared<dm::TracerSync>("client om"), 0);
    render_ = std::make_shared<dm::TracerBuffered>("client render", *store_);
    // One buffered tracer serves categories 2 to 5, while category 0 has the synchronous tracer
    // added above.
    for (int category = 2; category <= 5; ++category) store_->AddTracer(render_, category);
    // The host gets a raw pointer to the engine, so it must be gone before StopGlEngine runs.
    host_ = std::make_unique<RenderHost>(
        RenderProcess{&res::ResourceManager::GetInstance(), engine_.get(),
                      &game_engine::GeometryCreationUtils::GetInstance(),
                      &audio::AudioManager::GetInstance(), &core::System::GetInstance()});
  }
  void TearDown() override {
    // Users go before what they use: the host, then the tracer built over the store, then the
    // store, then the engine. The log file closes after the engine has shut down.
    host_.reset();
    render_.reset();
    store_.reset();
    StopGlEngine(engine_, renderer_);
    log_.reset();
    ConfigFixture::TearDown();
  }

  // The path is relative to the rtest mod. Binary mode keeps the bytes of the Qubicle model as
  // they are, and the temporary stream closes at the end of its statement, so the file is complete
  // when this returns.
  void WriteModFile(const std::string& path, const std::string& text) {
    const std::filesystem::path file = root_ / "mods" / "rtest" / path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  }

  std::shared_ptr<RenderEntity> Cube() {
    auto entity = store_->AllocObject<om::Entity>();
    // The caller receives only the render entity, so the fixture holds on to the entity itself.
    entities_.push_back(entity);
    auto layer = entity->AddComponent<om::ModelVariants>()->AddVariant("default");
    layer->AddModel("rtest/models/cube.qb");
    entity->AddComponent<om::RenderInfo>()->SetScale(1.0f);
    auto root = engine_->GetScene("default")->GetRootNode();
    auto renderEntity = host_->CreateRenderEntity(root, entity, 0);
    host_->GetMaps().CreateRenderEntities(std::nullopt);
    return renderEntity;
  }

  // The clock moves first, so the first frame runs at 16. Frame-start callbacks run before the
  // draw, and what they change shows in the same picture.
  void Frame() {
    now_ += 16;
    host_->FireRenderFrameStart(FrameStartInfo{now_, 1.0f, 16, 16});
    renderer_->RenderOneFrame(now_, now_, 16, 0.0f, 2);
  }
  // A failed save marks the test as failed but does not end it, so the returned Image may be
  // empty.
  Image Shot(const std::string& name) {
    EXPECT_TRUE(renderer_->SaveScreenshot(OutputFile(name).string()));
    return ReadPng(OutputFile(name));
  }

  // The material names of the model's meshes.
  static std::vector<std::string> Materials(const std::shared_ptr<RenderEntity>& renderEntity) {
    std::vector<std::string> names;
    const game_engine::K3DNode model = renderEntity->GetModel()->GetNode();
    // The walk has no count to go by and ends at the first child handle of 0.
    for (int i = 0;; ++i) {
      const game_engine::K3DNode child = k3dGetNodeChild(model, i);
      if (child == 0) break;
      // Searching backwards from position 0 can match only at the start: "mesh_1" passes,
      // "my_mesh" does not.
      if (std::string(k3dGetNodeParamStr(child, 1)).rfind("mesh", 0) != 0) continue;
      // Names follow the child order, and a material shared by two meshes appears twice.
      names.push_back(k3dGetResName(k3dGetNodeParamI(child, kMaterialParam)));
    }
    return names;
  }

  std::unique_ptr<veldrin::testing::LogFile> log_;
  std::unique_ptr<game_engine::LegacyGameEngine> engine_;
  std::shared_ptr<game_engine::KilnRenderer> renderer_;
  std::unique_ptr<dm::Store> store_;
  std::shared_ptr<dm::TracerBuffered> render_;
  std::unique_ptr<RenderHost> host_;
  std::vector<std::shared_ptr<om::Entity>> entities_;
  int now_ = 0;
};

// The cube's faces toward the camera get the ambient light only: dark, in
// their colour's hue. The sky behind is bright.
inline bool Blue(const uint8_t* p) { return p[2] > 2 * std::max(p[0], p[1]) + 5; }
// A ratio, so dimming keeps the verdict: (3, 25, 1) passes because 25 is above 2 * 3 + 5 = 11. The
// added 5 keeps near-black pixels out, so (0, 5, 0) fails.
inline bool Green(const uint8_t* p) { return p[1] > 2 * std::max(p[0], p[2]) + 5; }
// The three channels must average above 133. A pixel with red alone sums to 255 at most and never
// counts, which matters beside the red sky colours TerrainGlTest sets.
inline bool Sky(const uint8_t* p) { return p[0] + p[1] + p[2] > 400; }
inline std::string Text(const uint8_t* p) {
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

inline csg::Cube3 Box(double x0, double y0, double z0, double x1, double y1, double z1,
                      int tag = 0) {
  return csg::Cube3(csg::Point3(x0, y0, z0), csg::Point3(x1, y1, z1), tag);
}

// The game's engine and renderer over the game's mods, a client store with
// its render tracer, and the client's slots driven by the test.
class TerrainGlTest : public veldrin::testing::ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    // The whole folder is one link here, so a file written under root_/mods would land in the
    // game's own mods.
    std::filesystem::create_directory_symlink(VELDRIN_GAME_MODS, root_ / "mods");
    Load(core::Config::GetInstance());
    res::ResourceManager::GetInstance().Reset();
    ASSERT_NO_FATAL_FAILURE(StartGlEngine(engine_, renderer_));
    renderer_->SetSkyColors(csg::Point3(1, 0, 0), csg::Point3(1, 0, 0));

    om::RegisterObjectTypes(store_);
    store_.AddTracer(std::make_shared<dm::TracerSync>("client om"), 0);
    buffered_ = std::make_shared<dm::TracerBuffered>("client render", store_);
    // Only category 2 reaches the buffered tracer in this fixture. A test that depends on
    // categories 3 to 5 has to add them.
    store_.AddTracer(buffered_, 2);
    entity_ = store_.AllocObject<om::Entity>();
  }
  void TearDown() override {
    entity_.reset();
    StopGlEngine(engine_, renderer_);
    ConfigFixture::TearDown();
  }

  // The callbacks capture this, so neither the services nor the guards made from them may be used
  // after the fixture is gone.
  RendererServices Services() {
    RendererServices services;
    services.onRenderFrameStart = [this](std::function<void()> callback) {
      const size_t slot = frameStart_.size();
      frameStart_.push_back(std::move(callback));
      // The slot is emptied, not erased. With three subscribers, dropping the second leaves the
      // third at index 2, where its own guard expects it.
      return core::Guard([this, slot] { frameStart_[slot] = nullptr; });
    };
    services.onShowDebugShapesChanged = [this](std::function<void(int)> callback) {
      const size_t slot = showDebugShapes_.size();
      // A new subscriber learns the current value at once. The call comes before the move below,
      // which gives the callback away.
      callback(showDebugShapesValue_);
      showDebugShapes_.push_back(std::move(callback));
      return core::Guard([this, slot] { showDebugShapes_[slot] = nullptr; });
    };
    services.onScreenResize = [](std::function<void(int, int)>) { return core::Guard(); };
    services.registerRenderNodeEntity = [](const std::shared_ptr<game_engine::RenderNode>&,
                                           const std::shared_ptr<om::Entity>&) {
      return core::Guard();
    };
    // The fourth pointer, the audio manager in RenderEntityGlTest, is null here.
    services.process = {&res::ResourceManager::GetInstance(), engine_.get(),
                        &game_engine::GeometryCreationUtils::GetInstance(), nullptr,
                        &core::System::GetInstance()};
    return services;
  }
  void ShowDebugShapes(int value) {
    // Stored before the calls, so a callback that subscribes another one hands it the new value.
    showDebugShapesValue_ = value;
    for (size_t i = 0; i < showDebugShapes_.size(); ++i) {
      // The copy keeps the function alive if the callback drops its own guard or a new
      // subscription reallocates the vector. The loop reads the size again at each step for the
      // same reason.
      const auto callback = showDebugShapes_[i];
      if (callback) callback(value);
    }
  }
  // The client's trace step and frame start, then a frame of the world.
  void Frame() {
    // Traces are delivered first, so the frame-start callbacks already see the state they leave,
    // and the draw comes last.
    buffered_->Flush();
    for (size_t i = 0; i < frameStart_.size(); ++i) {
      const auto callback = frameStart_[i];
      if (callback) callback();
    }
    now_ += 16;
    renderer_->RenderOneFrame(now_, now_, 16, 0.0f, 2);
  }
  Image Screenshot(const std::string& name) {
    EXPECT_TRUE(renderer_->SaveScreenshot(OutputFile(name).string()));
    return ReadPng(OutputFile(name));
  }
  std::shared_ptr<game_engine::RenderNode> Root() {
    return engine_->GetScene("default")->GetRootNode();
  }
  static const std::vector<Kiln3D::DebugVertex>& Lines(
      const std::shared_ptr<game_engine::DebugShapesNode>& node) {
    // The node's handle is resolved to the engine's own object, which must be a debug shapes node.
    // The result is a reference, so copy it before changing or releasing the node.
    return dynamic_cast<Kiln3D::DebugShapesNode*>(
               Kiln3D::Modules::sceneMan().resolveNodeHandle(node->GetNode()))
        ->lineVertices();
  }
  static csg::Cube3 LineBounds(const std::shared_ptr<game_engine::DebugShapesNode>& node) {
    const auto& lines = Lines(node);
    // Starts inside out, so the first vertex sets both corners. Vertices (1, 0, 2) and (3, 5, 0)
    // give (1, 0, 0) to (3, 5, 2); with no lines, min stays above max.
    csg::Cube3 bounds(csg::Point3(1e9, 1e9, 1e9), csg::Point3(-1e9, -1e9, -1e9), 0);
    for (const auto& v : lines) {
      bounds.min =
          csg::Point3(std::min<double>(bounds.min.x, v.x), std::min<double>(bounds.min.y, v.y),
                      std::min<double>(bounds.min.z, v.z));
      bounds.max =
          csg::Point3(std::max<double>(bounds.max.x, v.x), std::max<double>(bounds.max.y, v.y),
                      std::max<double>(bounds.max.z, v.z));
    }
    return bounds;
  }
  std::shared_ptr<dm::Region3Box> RegionBox(const csg::Cube3& cube) {
    auto box = store_.AllocObject<dm::Region3Box>();
    box->Set(csg::Region3(cube));
    return box;
  }

  std::unique_ptr<game_engine::LegacyGameEngine> engine_;
  std::shared_ptr<game_engine::KilnRenderer> renderer_;
  dm::Store store_{2, "game"};
  std::shared_ptr<dm::TracerBuffered> buffered_;
  std::shared_ptr<om::Entity> entity_;
  // A callback's index is its identity for the guard, so these vectors only grow and released
  // slots stay behind as empty functions.
  std::vector<std::function<void()>> frameStart_;
  std::vector<std::function<void(int)>> showDebugShapes_;
  int showDebugShapesValue_ = 0;
  int now_ = 0;
};

}  // namespace veldrin::client::testing
