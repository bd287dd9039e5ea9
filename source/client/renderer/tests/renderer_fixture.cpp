/*
 * Builds a small working client around render entities for one test and takes it apart afterwards.
 * SetUp goes from log levels and the script host through the engine and the two stores up to the
 * render host, since the later parts hold pointers into the earlier ones, and TearDown starts
 * again from the render host. A test then changes entities, calls Flush to deliver the buffered
 * traces and Frame to move game time on. The free function at the end makes voxel model data for
 * tests that need a model file.
 */
#include "client/renderer/tests/renderer_fixture.h"

#include "client/renderer/render_entity.h"
#include "core/system.h"
#include "dm/tracer.h"
#include "game_engine/game_engine.h"
#include "game_engine/legacy_game_engine/geometry_creation_utils.h"
#include "game_engine/scene.h"
#include "kiln3d/cubemitter_resource.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/modules.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "resources/resource_manager.h"

namespace veldrin::client::testing {
namespace {

// One buffered tracer is shared by categories 2, 3, 4 and 5, so a single Flush on the returned
// pointer serves them all. The caller has to keep that pointer, because the synchronous tracer is
// not returned and needs no flushing.
std::shared_ptr<dm::TracerBuffered> AddClientTracers(dm::Store& store) {
  store.AddTracer(std::make_shared<dm::TracerSync>("client om"), 0);
  auto render = std::make_shared<dm::TracerBuffered>("client render", store);
  for (int category = 2; category <= 5; ++category) store.AddTracer(render, category);
  return render;
}

}  // namespace

void RendererTest::SetUp() {
  ScriptHostTest::SetUp();
  MakeHost();
  // The lines the cases read; the mob's per-frame lines stay off.
  for (log::Category* category :
       {&log::categories.renderer.entity, &log::categories.renderer.entity_container,
        &log::categories.renderer.animation, &log::categories.renderer.render_info,
        &log::categories.client.core}) {
    // The scoped levels live in levels_ until TearDown clears it, so they hold for the whole test
    // and not just for this loop.
    levels_.push_back(std::make_unique<veldrin::testing::ScopedCategoryLevel>(*category, 7));
  }
  levels_.push_back(
      std::make_unique<veldrin::testing::ScopedCategoryLevel>(log::categories.renderer.mob, 5));
  lua::testing::InstallFixtureMods(root_);
  // The entity's Lua class comes with the bindings; a table with its id
  // stands in for it in the components' events.
  host_->AddObjectToLuaConvertor(om::Entity::GetObjectTypeStatic(),
                                 [](lua_State* state, const std::shared_ptr<dm::Object>& object) {
                                   luabind::object entity = luabind::newtable(state);
                                   entity["id"] = object->GetObjectId();
                                   return entity;
                                 });
  WriteFile("manifest.json", R"({"info": {"version": 3}})");
  Reset();

  Kiln3D::Modules::initCore();
  Kiln3D::Modules::getError();
  // The loader reports success without supplying any data; a test that needs real cubemitter data
  // installs it through ReadCubemitter.
  k3dSetResourceLoader([](int32_t) { return true; });
  // The lambda reads engineRenderer_ when the engine asks for it, which lets a derived fixture put
  // another renderer in the member before SetUp runs.
  engine_ = std::make_unique<game_engine::LegacyGameEngine>([this] { return engineRenderer_; });
  game_engine::GameEngine::SetInstance(engine_.get());
  engine_->GetRenderer();
  engine_->Initialize();

  store_ = std::make_unique<dm::Store>(2, "game");
  authoring_ = std::make_unique<dm::Store>(3, "tmp");
  // Both stores need the interpreter and the object types before a test allocates objects in them.
  for (dm::Store* store : {store_.get(), authoring_.get()}) {
    store->SetInterpreter(host_->GetCallbackThread());
    om::RegisterObjectTypes(*store);
  }
  render_ = AddClientTracers(*store_);
  authoringRender_ = AddClientTracers(*authoring_);
  // Comes last because it is given raw pointers to the engine and the script host, which must both
  // exist by now.
  renderHost_ = std::make_unique<RenderHost>(Process(), host_.get());
}

RenderProcess RendererTest::Process() {
  return {&res::ResourceManager::GetInstance(), engine_.get(),
          &game_engine::GeometryCreationUtils::GetInstance(), nullptr,
          &core::System::GetInstance()};
}

// The render host goes first, while the engine and script host it points to are still alive, and
// the tracers go before their stores. The global engine pointer is cleared after Shutdown but
// before the engine is freed, so it never dangles.
void RendererTest::TearDown() {
  renderHost_.reset();
  render_.reset();
  authoringRender_.reset();
  store_.reset();
  authoring_.reset();
  engine_->Shutdown();
  game_engine::GameEngine::SetInstance(nullptr);
  engine_.reset();
  Kiln3D::Modules::release();
  levels_.clear();
  ScriptHostTest::TearDown();
}

void RendererTest::WriteFile(const std::string& path, const std::string& text) {
  lua::testing::WriteModFile(root_, "rtest", path, text);
}

void RendererTest::ReadCubemitter(const std::string& name, const std::string& json) {
  // Name and text are captured by value, so the hook still works after the caller's strings are
  // gone. A second call replaces the hook, so one resource is served at a time.
  engineRenderer_->onLoadResources = [name, json] {
    const int32_t res = k3dFindResource(Kiln3D::CubemitterResource::kType, name.c_str());
    // An id of 0 means the resource has not been added yet; the hook then does nothing and can
    // succeed on a later pass. A resource already loaded is not loaded twice.
    if (res != 0 && !k3dIsResLoaded(res))
      k3dLoadResource(res, json.data(), static_cast<int>(json.size()));
  };
}

void RendererTest::Reset() { res::ResourceManager::GetInstance().Reset(); }

std::shared_ptr<om::Entity> RendererTest::MakeEntity(const std::string& uri) {
  std::shared_ptr<om::Entity> entity = store_->AllocObject<om::Entity>();
  if (!uri.empty()) entity->SetUri(uri);
  return entity;
}

void RendererTest::Flush() {
  render_->Flush();
  authoringRender_->Flush();
}

void RendererTest::Frame(int ms, float interpolate) {
  // Game time accumulates over calls: Frame(50) followed by Frame(30) reports 50 and then 80, with
  // 50 and 30 as the elapsed times.
  now_ += ms;
  renderHost_->FireRenderFrameStart(FrameStartInfo{now_, interpolate, ms, ms});
}

std::shared_ptr<RenderEntity> RendererTest::Render(const std::shared_ptr<om::Entity>& entity,
                                                   uint32_t flags) {
  std::shared_ptr<RenderEntity> renderEntity =
      renderHost_->CreateRenderEntity(Root(), entity, flags);
  renderEntity->FinishConstruction();
  return renderEntity;
}

std::shared_ptr<game_engine::RenderNode> RendererTest::Root() {
  // Looks the engine up through the global instance, so it can be used from the point where SetUp
  // sets that instance until TearDown clears it.
  return game_engine::GameEngine::GetInstance()->GetScene("default")->GetRootNode();
}

std::string QubicleOfBoxes(const std::vector<BoxMatrix>& matrices) {
  std::vector<voxel::FileMatrix> files;
  for (const BoxMatrix& box : matrices) {
    voxel::FileMatrix file{box.name,
                           {box.size.x, box.size.y, box.size.z},
                           {box.position.x, box.position.y, box.position.z},
                           {}};
    // Red and blue change places and alpha is set to full, so that red ends up in the lowest byte:
    // 0x112233 becomes 0xff332211.
    const uint32_t word =
        (box.rgb >> 16 & 0xff) | (box.rgb & 0xff00) | (box.rgb & 0xff) << 16 | 0xff000000u;
    // One word per voxel, all the same, makes the box solid: a size of 2 by 3 by 4 gives 24 words.
    file.words.assign(static_cast<size_t>(box.size.x * box.size.y * box.size.z), word);
    files.push_back(std::move(file));
  }
  return voxel::WriteQubicle(files);
}

}  // namespace veldrin::client::testing
