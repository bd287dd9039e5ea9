// The names of removed components a save load keeps: those the entity's
// template lists, however many names the file holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "om/tests/om_store_fixture.h"
#include "om/tests/save_file.h"
#include "protocols/store.pb.h"

namespace veldrin::om {
namespace {

namespace fs = std::filesystem;

class RemovedComponentsTest : public testing::OmStoreTest {
 protected:
  void TearDown() override {
    fs::remove(file_);
    OmStoreTest::TearDown();
  }

  // Loads the file into a new `client_`, with the load's OnLoadObject pass.
  bool Load(std::string& error) {
    client_ = std::make_unique<dm::Store>(2, "game");
    client_->SetInterpreter(host_->GetCallbackThread());
    RegisterObjectTypes(*client_);
    dm::Store::ObjectMap objects;
    if (!client_->Load(file_.string(), error, objects, nullptr)) return false;
    loaded_ = std::move(objects);
    client_->OnLoaded();
    return true;
  }

  const fs::path file_ =
      fs::temp_directory_path() / ("om_removed_" + std::to_string(::getpid()) + ".bin");
};

// A template of 1,025 components, all removed, next to 200,000 names it
// does not list and a name given twice: the load keeps each listed name
// once, drops the rest with one line, and takes no linear lookup per name
// (200,000 of them took 40 s).
TEST_F(RemovedComponentsTest, ASaveLoadKeepsTheNamesTheTemplateListsAndDropsTheRest) {
  constexpr int kListed = 1025;
  std::string components;
  for (int i = 0; i < kListed; ++i) {
    components += (i ? ", " : "") + ("\"fixture:part_" + std::to_string(i) + "\": {}");
  }
  WriteModJson("entities/many.json", "{\"components\": {" + components + "}}");
  const std::shared_ptr<Entity> entity = MakeEntity();
  entity->SetUri("fixture/entities/many.json");
  for (int i = 0; i < kListed; ++i)
    entity->NoteComponentRemoved("fixture:part_" + std::to_string(i));
  std::string error;
  ASSERT_TRUE(store_->Save(file_.string(), error)) << error;
  {
    testing::SaveFile save(file_);
    auto& update = *save.ObjectOf(entity->GetRemovedComponents().GetObjectId())
                        .mutable_value()
                        ->MutableExtension(Protocol::Set::extension);
    update.add_added()->SetExtension(Protocol::string, "fixture:part_7");
    for (int i = 0; i < 200000; ++i)
      update.add_added()->SetExtension(Protocol::string, "unlisted " + std::to_string(i));
    save.Write();
  }
  veldrin::testing::LogFile log;
  const veldrin::testing::ScopedCategoryLevel level(log::categories.om.entity, 1);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Load(error)) << error;
  // Far above the load here (a fraction of a second), far below the old cost.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  const auto held = client_->FetchObject<Entity>(entity->GetObjectId());
  ASSERT_TRUE(held);
  EXPECT_EQ(held->GetRemovedComponents().GetSize(), uint64_t(kListed));
  EXPECT_TRUE(held->GetRemovedComponents().Contains("fixture:part_1024"));
  EXPECT_FALSE(held->GetRemovedComponents().Contains("unlisted 0"));
  int lines = 0;
  for (const std::string& line : log.Messages()) {
    lines += line.find("entity " + std::to_string(entity->GetObjectId()) +
                       " field \"removed_components\": dropped 200000 names that its template "
                       "\"fixture/entities/many.json\" does not list, the first \"unlisted 0\"") !=
             std::string::npos;
  }
  EXPECT_EQ(lines, 1) << ::testing::PrintToString(log.Messages());
}

}  // namespace
}  // namespace veldrin::om
