#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dm/store.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "lib/json/node.h"
#include "lib/marshall/tests/marshall_fixture.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "resources/resource_manager.h"

namespace veldrin::om::testing {

// A real host and store with a sync tracer (0, as the simulation has) and
// a buffered one (6), and a mod "shapes" of the test's own whose files the
// resource manager reads.
class ShapeTest : public marshall::testing::MarshallTest {
 protected:
  static constexpr int kSync = 0;
  static constexpr int kBuffered = 6;

  void SetUp() override {
    MarshallTest::SetUp();
    RegisterObjectTypes(*store_);
    store_->AddTracer(std::make_shared<dm::TracerSync>("sync"), kSync);
    buffered_ = std::make_shared<dm::TracerBuffered>("buffered", *store_);
    store_->AddTracer(buffered_, kBuffered);
    WriteModFile("manifest.json", R"({"info": {"version": 3}})");
  }
  void TearDown() override {
    entities_.clear();
    loadedObjects_.clear();
    store_->RemoveTracer(kSync);
    store_->RemoveTracer(kBuffered);
    buffered_.reset();
    if (!save_.empty()) std::filesystem::remove(save_);
    MarshallTest::TearDown();
  }

  // A file of the mod; the manager forgets what it had read.
  void WriteModFile(const std::string& path, const std::string& bytes) {
    const std::filesystem::path file = root_ / "mods" / "shapes" / path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    res::ResourceManager::GetInstance().Reset();
  }

  // The component `name` of the definition at `uri`, through the manager.
  json::Node ComponentJson(const std::string& uri, const std::string& name) {
    json::Node component;
    res::ResourceManager::GetInstance().LookupJson(uri, [&](const json::Node& definition) {
      component = definition.Get<json::Node>("components." + name, json::Node());
    });
    return component;
  }

  // A new entity of `uri` whose component T is loaded from that
  // definition, as an entity is made from its template.
  template <typename T>
  std::shared_ptr<T> Make(const std::string& uri, dm::Store* store = nullptr) {
    const auto entity = (store ? *store : *store_).AllocObject<Entity>();
    entity->SetUri(uri);
    entities_.push_back(entity);
    const std::shared_ptr<T> component = entity->AddComponent<T>();
    component->LoadFromJson(ComponentJson(uri, T::kClassName));
    component->FinishLoadFromJson();
    return component;
  }

  static json::Node DebugJson(const dm::Object& object) {
    json::Node node;
    object.GetDebugJson(node);
    return node;
  }

  // The store saved and loaded into a new one ("game", id 2, no tracers),
  // whose OnLoaded has run.
  std::unique_ptr<dm::Store> SaveAndLoad() {
    save_ = std::filesystem::temp_directory_path() /
            ("om_shapes_" + std::to_string(::getpid()) + ".bin");
    std::string error;
    EXPECT_TRUE(store_->Save(save_.string(), error)) << error;
    auto loaded = std::make_unique<dm::Store>(2, "game");
    RegisterObjectTypes(*loaded);
    EXPECT_TRUE(loaded->Load(save_.string(), error, loadedObjects_, nullptr)) << error;
    loaded->OnLoaded();
    return loaded;
  }

  std::shared_ptr<dm::TracerBuffered> buffered_;
  std::vector<std::shared_ptr<Entity>> entities_;
  std::filesystem::path save_;
  dm::Store::ObjectMap loadedObjects_;
};

}  // namespace veldrin::om::testing
