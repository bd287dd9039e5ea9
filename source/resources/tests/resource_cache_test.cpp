/*
 * Checks what the manager keeps after a lookup: animations, which it also stores in a cache folder
 * on disk, and Qubicle files, which it shares in memory. An animation's JSON text is hashed, the
 * digest names the cache file, and that file's content is used if it passes its checks; otherwise
 * it is built from the JSON and written anew. Failed animation lookups are tried again later, and
 * Reset drops what is held in memory. The last test checks the memory figures reported for these
 * caches.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "lib/voxel/qubicle_file.h"
#include "lib/voxel/tests/qubicle_writer.h"
#include "resources/animation.h"
#include "resources/exception.h"
#include "resources/sha256.h"
#include "resources/tests/manager_fixture.h"

namespace veldrin::res {
namespace {

using test::ErrorText;
using test::ManagerTest;
using test::ReadAll;
using test::WriteFile;

const char kWalk[] =
    "{\"type\": \"animation\", \"frames\": [{\"b\": {\"pos\": [1, 2, 3], \"rot\": [1, 0, 0, 0]}},"
    " {\"b\": {\"pos\": [2, 2, 3], \"rot\": [1, 0, 0, 0]}}]}";

// Converts the walk text directly, without the manager, to get the bytes that a correct cache file
// has to contain after its header.
std::string WalkBlock() {
  json::Node node;
  std::string error;
  EXPECT_TRUE(json::Node::Parse(std::string(kWalk), node, error));
  return Animation::JsonToBinary(node);
}

// Sets up one mod, m, whose animation can be reached both through the alias m:walk and by its
// path. Tests that need a cache file in advance have to create its folder first.
class ResourceCacheTest : public ManagerTest {
 protected:
  void SetUp() override {
    WriteMod("m", "\"aliases\": {\"walk\": \"file(animations/walk.json)\"}");
    WriteModFile("m", "animations/walk.json", kWalk);
  }
  // The name depends on the text of the source and not on its path, so changed text leads to
  // another cache file and an old one is never taken for it.
  std::filesystem::path CacheFile(const std::string& source) const {
    return settings_.data / "animations" / (Sha256Hex(source) + ".bin");
  }
};

TEST_F(ResourceCacheTest, AnimationIsBuiltOnceAndCachedOnDisk) {
  const std::shared_ptr<Animation> first = Manager().LookupAnimation("m:walk");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetName(), "walk");
  EXPECT_EQ(first->GetDuration(), 33);
  EXPECT_EQ(Manager().LookupAnimation("/m/animations/walk"), nullptr);  // a folder: walk/walk.json
  // The alias and the path have to give the same object, not just an equal one, so the key in
  // memory is the resolved path.
  EXPECT_EQ(Manager().LookupAnimation("/m/animations/walk.json"), first);

  std::ifstream in(CacheFile(kWalk), std::ios::binary);
  const std::string bytes = ReadAll(in);
  // The layout of a cache file is 64 hex digits of the digest, one zero byte and then the binary
  // block, so the block starts at 65. Asking for more than 65 bytes first makes sure there is a
  // block to compare.
  ASSERT_GT(bytes.size(), 65u);
  EXPECT_EQ(bytes.substr(0, 64), Sha256Hex(kWalk));
  EXPECT_EQ(bytes[64], '\0');
  EXPECT_EQ(bytes.substr(65), WalkBlock());
  // Nothing but the cache file is left in the folder.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(settings_.data / "animations")) {
    ++files;
    EXPECT_EQ(entry.path().extension(), ".bin");
  }
  EXPECT_EQ(files, 1u);
}

TEST_F(ResourceCacheTest, ValidCacheFileIsUsedWithoutTheJson) {
  const std::string block = WalkBlock();
  // Another file with other text but the same cache entry: its digest's
  // file is the walk block, so its own (type-less) JSON is never read.
  const std::string other = "{\"frames\": \"not even an animation\"}";
  WriteModFile("m", "animations/other.json", other);
  std::filesystem::create_directories(settings_.data / "animations");
  // The header holds the digest of the other text, so the file passes as its cache entry. The
  // duration of 33 can come only from the walk block, while the name still comes from the path
  // that was asked for.
  WriteFile(CacheFile(other), Sha256Hex(other) + std::string(1, '\0') + block);
  const std::shared_ptr<Animation> animation = Manager().LookupAnimation("m/animations/other.json");
  ASSERT_NE(animation, nullptr);
  EXPECT_EQ(animation->GetName(), "other");
  EXPECT_EQ(animation->GetDuration(), 33);
}

TEST_F(ResourceCacheTest, DamagedCacheFilesAreRebuilt) {
  std::filesystem::create_directories(settings_.data / "animations");
  const std::string digest = Sha256Hex(kWalk);
  const std::string good = WalkBlock();
  // The damage goes from outside to inside: no bytes, a digest with nothing after it, a whole
  // block under a wrong digest, and a right digest before a block that was cut, once by 7 bytes
  // and once down to 40. A matching digest alone is therefore not enough; the block has to be
  // checked as well.
  const std::string damaged[] = {
      "",
      digest,
      std::string(64, 'a') + std::string(1, '\0') + good,
      digest + std::string(1, '\0') + good.substr(0, good.size() - 7),
      digest + std::string(1, '\0') + good.substr(0, 40),
  };
  for (const std::string& bytes : damaged) {
    WriteFile(CacheFile(kWalk), bytes);
    // Without the reset, later rounds would get the animation still held in memory and never look
    // at the damaged file.
    Manager().Reset();
    const std::shared_ptr<Animation> animation = Manager().LookupAnimation("m:walk");
    ASSERT_NE(animation, nullptr);
    EXPECT_TRUE(animation->IsValid());
    std::ifstream in(CacheFile(kWalk), std::ios::binary);
    // The lookup also has to repair the file on disk, or the next start would build the animation
    // again.
    EXPECT_EQ(ReadAll(in), digest + std::string(1, '\0') + good);
  }
}

TEST_F(ResourceCacheTest, BadAnimationsGiveNothingAndAreTriedAgain) {
  WriteModFile("m", "animations/untyped.json", "{\"frames\": []}");
  WriteModFile("m", "animations/model.json", "{\"type\": \"model\"}");
  WriteModFile("m", "animations/broken.json", "{\"type\": ");
  WriteModFile("m", "animations/empty.json", "{\"type\": \"animation\", \"frames\": []}");
  // Bad content, a missing file and an alias of an unknown mod all give null without an exception,
  // unlike the lookup of a Qubicle file below.
  for (const char* path :
       {"m/animations/untyped.json", "m/animations/model.json", "m/animations/broken.json",
        "m/animations/empty.json", "m/animations/missing.json", "nomod:walk"}) {
    EXPECT_EQ(Manager().LookupAnimation(path), nullptr) << path;
  }
  // The same path works as soon as the file is good, without a reset in between, so a failed
  // lookup must not be remembered.
  WriteModFile("m", "animations/untyped.json", kWalk);
  EXPECT_NE(Manager().LookupAnimation("m/animations/untyped.json"), nullptr);
}

TEST_F(ResourceCacheTest, QubicleFilesAreReadOnceAndShared) {
  const std::string model =
      voxel::test::WriteQubicle({{"main", {2, 1, 1}, {0, 0, 0}, {0xff0000ffu, 0}}});
  // Asked for before the file exists. The error must not stick either: the same path is found once
  // the file has been written.
  EXPECT_EQ(ErrorText<InvalidFilePath>([&] { Manager().LookupQubicleFile("m/models/tree.qb"); }),
            "invalid file path 'm/models/tree.qb'.");
  WriteModFile("m", "models/tree.qb", model);
  const std::shared_ptr<voxel::QubicleFile> file = Manager().LookupQubicleFile("m/models/tree.qb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetPath(), "m/models/tree.qb");
  // Extra slashes make no second copy, since both spellings come down to the same file.
  EXPECT_EQ(Manager().LookupQubicleFile("/m//models/tree.qb"), file);
  ASSERT_NE(file->GetMatrix("main"), nullptr);
  // The first value in the list is expected at x = 1 and not at x = 0, so positions along x run
  // against the order in which the values were given.
  EXPECT_EQ(file->GetMatrix("main")->At(1, 0, 0), 0xff0000ffu);

  WriteModFile("m", "models/packed.qb",
               voxel::test::WriteQubicle({{"m", {1, 1, 1}, {0, 0, 0}, {1}}}, 1));
  EXPECT_THROW(Manager().LookupQubicleFile("m/models/packed.qb"), std::exception);
  // A reset empties the cache; files handed out stay alive.
  Manager().Reset();
  // The old file is still held here, so its address can't be used again, and a different pointer
  // proves that the file was really read anew.
  EXPECT_NE(Manager().LookupQubicleFile("m/models/tree.qb"), file);
  // Reads through the old pointer after the reset: callers share ownership with the cache and may
  // go on using what they were given.
  EXPECT_EQ(file->GetMatrix("main")->GetSize(), csg::Point3i(2, 1, 1));
}

TEST_F(ResourceCacheTest, MemoryReportHasEveryFigure) {
  const char* keys[] = {"res_manager",
                        "res_manager_overrides",
                        "res_manager_mixintos",
                        "res_manager_canonicals",
                        "res_manager_animations",
                        "res_manager_qubicles",
                        "res_manager_jsons",
                        "res_manager_compiler"};
  // Turns a report into a map so that two of them can be compared by name. Each key has to carry
  // exactly one value.
  const auto figures = [&] {
    MemoryReport report;
    Manager().ComputeMemoryUsage(report);
    std::map<std::string, size_t> byName;
    for (const auto& [key, entries] : report) {
      EXPECT_EQ(entries.size(), 1u);
      byName[key] = entries.at(0);
    }
    return byName;
  };
  std::map<std::string, size_t> before = figures();
  // Eight entries in total, together with one hit for each of the eight keys, means there are no
  // others.
  ASSERT_EQ(before.size(), 8u);
  for (const char* key : keys) EXPECT_EQ(before.count(key), 1u) << key;

  // The model has 10 * 10 * 10 = 1000 voxels of 4 bytes each, so its figure has to reach at least
  // 4000.
  WriteModFile("m", "models/tree.qb",
               voxel::test::WriteQubicle(
                   {{"main", {10, 10, 10}, {0, 0, 0}, std::vector<uint32_t>(1000, 1)}}));
  // The returned pointer is dropped at once, so the figure measured afterwards counts what the
  // manager itself holds.
  Manager().LookupQubicleFile("m/models/tree.qb");
  ASSERT_NE(Manager().LookupAnimation("m:walk"), nullptr);
  const std::map<std::string, size_t> after = figures();
  EXPECT_GE(after.at("res_manager_qubicles"), 4000u);
  EXPECT_GT(after.at("res_manager_animations"), before.at("res_manager_animations"));
  EXPECT_GT(after.at("res_manager_canonicals"), before.at("res_manager_canonicals"));
  EXPECT_GT(after.at("res_manager_jsons"), 0u);
}

}  // namespace
}  // namespace veldrin::res
