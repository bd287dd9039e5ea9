/*
 * Checks how Lua scripts save, read, list and remove objects through _host, and what that leaves
 * on disk below saved_objects in the temp directory. The Lua side asserts inside a chunk given to
 * Run, and an empty result means that no assert failed; the C++ side then looks at the files and
 * the log. Arguments that are refused and files that cannot be parsed come back to the script as
 * nil, false or an empty table, not as a Lua error.
 */
#include <filesystem>
#include <memory>
#include <string>

#include "core/system.h"
#include "core/tests/category_level.h"
#include "lib/lua/script_host/tests/script_host_fixture.h"

namespace veldrin::lua::testing {
namespace {

class SavedObjectsTest : public ScriptHostTest {
 protected:
  void SetUp() override {
    ScriptHostTest::SetUp();
    data_ = core::System::GetInstance().GetTempDirectory();
    root_ = data_ / "saved_objects";
    // Files left by an aborted run would show up in the listings and in the check for stray files,
    // so the folder goes before the host is made. It is not created again here: tests that place
    // files by hand create their directories first.
    std::filesystem::remove_all(root_);
    MakeHost();
    verbose_ = std::make_unique<veldrin::testing::ScopedCategoryLevel>(log::categories.lua.code, 1);
  }
  void TearDown() override {
    verbose_.reset();
    std::filesystem::remove_all(root_);
    ScriptHostTest::TearDown();
  }

  std::filesystem::path data_;
  std::filesystem::path root_;
  std::unique_ptr<veldrin::testing::ScopedCategoryLevel> verbose_;
};

TEST_F(SavedObjectsTest, ObjectsReadBackEqual) {
  EXPECT_EQ(Run(R"(
    assert(_host:write_object('town', 'hall', {name = 'hall', size = {3, 4.5}, tags = {}}))
    local back = _host:read_object('town', 'hall')
    assert(back.name == 'hall' and back.size[1] == 3 and back.size[2] == 4.5)
    assert(type(back.tags) == 'table' and next(back.tags) == nil)
    assert(_host:write_object('town', 'empty', {}))
    local empty = _host:read_object('town', 'empty')
    assert(type(empty) == 'table' and next(empty) == nil)
  )"),
            "");
  // The folder argument becomes a directory below the root, and the object name gets .json
  // appended.
  const std::filesystem::path file = root_ / "town" / "hall.json";
  ASSERT_TRUE(std::filesystem::is_regular_file(file));
  EXPECT_NE(ReadFile(file).find("\n\t\"name\" : \"hall\""), std::string::npos);  // formatted
  EXPECT_EQ(ReadFile(root_ / "town" / "empty.json"), "{}");
}

TEST_F(SavedObjectsTest, MissingAndMalformedObjectsReadAsNil) {
  EXPECT_EQ(Run("assert(_host:read_object('town', 'never') == nil)"), "");
  // A missing object is an ordinary answer and logs nothing, while the malformed one below logs
  // exactly one line with its path.
  EXPECT_TRUE(MessagesWith("failed to").empty());

  std::filesystem::create_directories(root_ / "town");
  // The text ends after the colon, so the file exists but cannot be parsed.
  WriteFile(root_ / "town" / "broken.json", "{\"a\": ");
  EXPECT_EQ(Run("assert(_host:read_object('town', 'broken') == nil)"), "");
  EXPECT_EQ(
      MessagesWith("failed to read " + (root_ / "town" / "broken.json").string() + ": ").size(),
      1u);
}

TEST_F(SavedObjectsTest, ValuesThatAreNoDocumentLeaveTheFileAlone) {
  ASSERT_EQ(Run("assert(_host:write_object('town', 'keep', {1, 2}))"), "");
  const std::filesystem::path file = root_ / "town" / "keep.json";
  const std::string before = ReadFile(file);
  EXPECT_EQ(Run("assert(_host:write_object('town', 'keep', 'text') == false)"), "");
  EXPECT_EQ(Run("assert(_host:write_object('town', 'keep', 5) == false)"), "");
  // A table is a valid document, but JSON has no way to write infinity, so here the failure comes
  // from a value inside it.
  EXPECT_EQ(Run("assert(_host:write_object('town', 'keep', {math.huge}) == false)"), "");
  EXPECT_EQ(ReadFile(file), before);
  // One line for each of the three refused writes: the string, the number and the infinity.
  EXPECT_EQ(MessagesWith("failed to create \"" + file.string() + "\": ").size(), 3u);
  for (const auto& entry : std::filesystem::directory_iterator(root_ / "town")) {
    EXPECT_EQ(entry.path().filename(), "keep.json");  // no temporary left behind
  }
}

TEST_F(SavedObjectsTest, RemovingTakesTheImageAlong) {
  ASSERT_EQ(Run("assert(_host:write_object('town', 'gone', {1}))"), "");
  WriteFile(root_ / "town" / "gone.png", "image");
  EXPECT_EQ(Run("assert(_host:remove_object('town', 'gone'))"), "");
  EXPECT_FALSE(std::filesystem::exists(root_ / "town" / "gone.json"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "town" / "gone.png"));
  // Removing an object that never existed still counts as success.
  EXPECT_EQ(Run("assert(_host:remove_object('town', 'never'))"), "");
}

TEST_F(SavedObjectsTest, ListingNamesOnlyTheJsonFilesOfOneFolder) {
  // This creates a directory whose name ends in .json. Listing plans must give only e, so the
  // extension alone does not make an entry an object.
  std::filesystem::create_directories(root_ / "town" / "plans" / "deeper.json");
  // From these only a and b may be listed for town: c.png has another extension, D.JSON fails
  // because the match is case sensitive, and plans/e.json lies one level deeper.
  for (const char* name : {"a.json", "b.json", "c.png", "D.JSON", "plans/e.json"}) {
    WriteFile(root_ / "town" / name, "{}");
  }
  EXPECT_EQ(Run(R"(
    local function sorted(list) table.sort(list) return table.concat(list, ',') end
    assert(sorted(_host:enum_objects('town', '')) == 'a,b', sorted(_host:enum_objects('town', '')))
    assert(sorted(_host:enum_objects('town', 'plans')) == 'e')
    assert(next(_host:enum_objects('nowhere', '')) == nil)
  )"),
            "");
  EXPECT_TRUE(MessagesWith("failed to").empty());
}

TEST_F(SavedObjectsTest, PathsLeavingTheFolderAreRefused) {
  std::filesystem::create_directories(root_ / "town");
  // A real file stands where the escaping paths lead: saved_objects/town/../../outside is
  // outside.json in the temp directory. A read that gives nil therefore shows a refusal, not just
  // a missing file.
  WriteFile(data_ / "outside.json", "{\"x\": 1}");
  struct Case {
    const char* folder;
    const char* name;
  };
  // The strings are pieces of Lua source, quotes included, so nil arrives as a real nil. The last
  // name is a\\b in the Lua text and a\b once Lua has read it.
  const Case cases[] = {
      {"'..'", "'outside'"},
      {"'town'", "'../../outside'"},
      {"'town/../..'", "'outside'"},
      {"'/'", "'tmp/escape'"},
      {"'town'", "'/tmp/escape'"},
      {"nil", "'x'"},
      {"'town'", "nil"},
      {"'town'", "'plans/hall'"},
      {"'town/plans'", "'hall'"},
      {"'town'", "'..'"},
      {"''", "'x'"},
      {"'town'", "'a\\\\b'"},
  };
  for (const Case& c : cases) {
    const std::string arguments = std::string(c.folder) + ", " + c.name;
    EXPECT_EQ(Run("assert(_host:read_object(" + arguments + ") == nil)"), "") << arguments;
    EXPECT_EQ(Run("assert(_host:write_object(" + arguments + ", {1}) == false)"), "") << arguments;
    EXPECT_EQ(Run("assert(_host:remove_object(" + arguments + ") == false)"), "") << arguments;
    EXPECT_EQ(Run("assert(next(_host:enum_objects(" + arguments + ")) == nil)"), "") << arguments;
  }
  // Unchanged content shows that neither a write nor a remove got through.
  EXPECT_EQ(ReadFile(data_ / "outside.json"), "{\"x\": 1}");
  EXPECT_FALSE(std::filesystem::exists("/tmp/escape.json"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/escape"));
  // This file lies beside root_, so TearDown would not remove it.
  std::filesystem::remove(data_ / "outside.json");
}

}  // namespace
}  // namespace veldrin::lua::testing
