/*
 * Runs the resource manager against small mods written to disk and pins how each spelling of a
 * path becomes one canonical form, a mod name followed by a path inside it, or fails with an exact
 * error text. The first fixture gives all its tests one mod with aliases of several kinds; the
 * second starts empty, so that every override test writes its own mods. Manifests and the mod
 * order are in place before the first lookup, because the manager builds its alias and override
 * tables from them. Answers are cached per spelling, which is why the order of calls inside a test
 * often matters.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "resources/exception.h"
#include "resources/tests/manager_fixture.h"

namespace veldrin::res {
namespace {

using test::ErrorText;
using test::ManagerTest;
using test::ReadAll;

class CanonicalPathTest : public ManagerTest {
 protected:
  // The alias values cover what a manifest can hold: a relative path, an absolute path, an object,
  // another alias, a script, an empty text and a number. The key "a:b" stands beside an object "a"
  // with a member "b", so that a colon inside a name can be told from a dot that steps into an
  // object.
  void SetUp() override {
    WriteMod("brindlemoor",
             "\"aliases\": {\"oak_tree\": \"file(entities/trees/oak)\", \"a:b\": "
             "\"/brindlemoor/entities/x.json\","
             " \"a\": {\"b\": \"file(data/loot.json)\"}, \"chain\": \"brindlemoor:oak_tree\","
             " \"script\": \"file(ai/foo.lua)\", \"empty\": \"\", \"number\": 5}");
    WriteModFile("brindlemoor", "entities/x.json", "{}");
    // The folder oak holds a file of its own name, so entities/trees/oak can stand for
    // entities/trees/oak/oak.json.
    WriteModFile("brindlemoor", "entities/trees/oak/oak.json", "{}");
    WriteModFile("brindlemoor", "data/loot.json", "{}");
    // One script exists only compiled and the other only as source, so asking for the .lua name of
    // each shows which file gets chosen.
    WriteModFile("brindlemoor", "ai/foo.luac", "compiled");
    WriteModFile("brindlemoor", "ai/bar.lua", "source");
  }

  // The extension is the one tried for a folder's own file; nullptr switches that step off.
  std::string Canonical(const std::string& path, const char* extension = ".json") {
    return Manager().ConvertToCanonicalPath(path, extension);
  }
};

// Leading, doubled and trailing slashes make no difference, and the canonical form has no leading
// slash.
TEST_F(CanonicalPathTest, AbsoluteSpellings) {
  for (const char* path : {"/brindlemoor/entities/x.json", "brindlemoor/entities/x.json",
                           "/brindlemoor//entities/x.json/"}) {
    EXPECT_EQ(Canonical(path), "brindlemoor/entities/x.json") << path;
  }
  // The path names a folder, so its last component is repeated with the extension: oak gives
  // oak/oak.json.
  EXPECT_EQ(Canonical("/brindlemoor/entities/trees/oak"),
            "brindlemoor/entities/trees/oak/oak.json");
  // The extension is tried only on a folder's own name, never in place.
  EXPECT_EQ(ErrorText<InvalidFilePath>([&] { Canonical("/brindlemoor/data/loot"); }),
            "invalid file path '/brindlemoor/data/loot'.");
  EXPECT_EQ(
      ErrorText<InvalidFilePath>([&] { Canonical("/brindlemoor/entities/trees/oak", nullptr); }),
      "invalid file path '/brindlemoor/entities/trees/oak'.");
  // An unknown mod is reported like a missing file, in the spelling the caller used.
  EXPECT_EQ(ErrorText<InvalidFilePath>([&] { Canonical("/nomod/x.json"); }),
            "invalid file path '/nomod/x.json'.");
}

TEST_F(CanonicalPathTest, Aliases) {
  EXPECT_EQ(Canonical("brindlemoor:oak_tree"), "brindlemoor/entities/trees/oak/oak.json");
  // Only the first colon separates the mod from the alias, so the name looked up here is "a:b".
  EXPECT_EQ(Canonical("brindlemoor:a:b"), "brindlemoor/entities/x.json");
  // The dot steps into the object "a" and finds "b". Its file(data/loot.json) is relative to the
  // manifest's folder, which is the root of the mod.
  EXPECT_EQ(Canonical("brindlemoor:a.b"), "brindlemoor/data/loot.json");
  // An alias's value is not expanded again.
  EXPECT_EQ(ErrorText<InvalidFilePath>([&] { Canonical("brindlemoor:chain"); }),
            "invalid file path 'brindlemoor:oak_tree'.");
  // A slash does not step into an object, and the failure is InvalidFilePath, not the InvalidAlias
  // that an absent name gives.
  EXPECT_EQ(ErrorText<InvalidFilePath>([&] { Canonical("brindlemoor:a/b"); }),
            "invalid file path 'brindlemoor:a/b'.");
  // An entry of another kind says what it is: it is there, but no path.
  const struct {
    const char* alias;
    const char* error;
  } refused[] = {
      {"missing", "'brindlemoor' has no alias named 'missing' in the manifest."},
      {"empty", "'brindlemoor' alias 'empty' in the manifest is an empty text, not a path."},
      {"number", "'brindlemoor' alias 'number' in the manifest is a number, not a path."},
      {"a", "'brindlemoor' alias 'a' in the manifest is an object, not a path."},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(ErrorText<InvalidAlias>([&] { Canonical(std::string("brindlemoor:") + c.alias); }),
              c.error);
  }
  // In an alias an unknown mod gives the same text as a known mod lacking that name, while in a
  // plain path it is an invalid file path.
  EXPECT_EQ(ErrorText<InvalidAlias>([&] { Canonical("nomod:x"); }),
            "'nomod' has no alias named 'x' in the manifest.");
}

TEST_F(CanonicalPathTest, EachSpellingAndExtensionIsCachedOnItsOwn) {
  // This call has to come while the file exists: it fills the cache entry that answers again after
  // the removal.
  EXPECT_EQ(Canonical("brindlemoor/entities/x.json"), "brindlemoor/entities/x.json");
  std::filesystem::remove(Mods() / "brindlemoor" / "entities" / "x.json");
  // An answer once given stays until the cache is emptied; other spellings
  // and extensions have entries of their own.
  EXPECT_EQ(Canonical("brindlemoor/entities/x.json"), "brindlemoor/entities/x.json");
  // With the leading slash this is a new spelling with no entry, so the disk is consulted and the
  // file is gone.
  EXPECT_THROW(Canonical("/brindlemoor/entities/x.json"), InvalidFilePath);
  // The extension is part of the cache key, so the answer kept for .json does not serve a call
  // with nullptr.
  EXPECT_THROW(Canonical("brindlemoor/entities/x.json", nullptr), InvalidFilePath);
  Manager().Reset();
  EXPECT_THROW(Canonical("brindlemoor/entities/x.json"), InvalidFilePath);
}

// GetScriptPath takes a .lua name and answers with the file that is there: foo.luac for foo.lua,
// but bar.lua as it stands.
TEST_F(CanonicalPathTest, ScriptPaths) {
  EXPECT_EQ(Manager().GetScriptPath("brindlemoor/ai/foo.lua"), "brindlemoor/ai/foo.luac");
  EXPECT_EQ(Manager().GetScriptPath("/brindlemoor/ai/bar.lua"), "brindlemoor/ai/bar.lua");
  // The argument itself does not end with .lua, but the path its alias stands for does, and that
  // is enough.
  EXPECT_EQ(Manager().GetScriptPath("brindlemoor:script"), "brindlemoor/ai/foo.luac");
  // The script entry answers the same spelling without an extension.
  EXPECT_EQ(Canonical("brindlemoor/ai/foo.lua", nullptr), "brindlemoor/ai/foo.luac");
  // The mod does not exist either, yet the complaint is about the ending: that check comes before
  // the search for the file, and a compiled name is refused as input.
  EXPECT_EQ(ErrorText<std::logic_error>([&] { Manager().GetScriptPath("/nomod/ai/foo.luac"); }),
            "expected script path to end with .lua");
  EXPECT_EQ(ErrorText<InvalidFilePath>([&] { Manager().GetScriptPath("brindlemoor/ai/none.lua"); }),
            "invalid file path 'brindlemoor/ai/none.lua'.");
  EXPECT_EQ(ErrorText<InvalidFilePath>([&] { Manager().GetScriptPath("/nomod/x.lua"); }),
            "invalid file path '/nomod/x.lua'.");
}

// The node is the caller's and may share its parts with other copies; an
// alias that fails half way leaves it as it was.
TEST_F(CanonicalPathTest, ExpandJsonPathsChangesTheNodeOnlyWhenEveryPathExpands) {
  const std::string text = "{\"a\":\"file(x.json)\",\"list\":[\"brindlemoor:oak_tree\",2],\"n\":1}";
  json::Node node;
  std::string error;
  ASSERT_TRUE(json::Node::Parse(text, node, error)) << error;
  // Taken before the expansion so that both nodes may share their parts; its unchanged text later
  // shows that the expansion wrote to parts of its own.
  const json::Node copy = node;
  // The first argument only supplies the folder that relative paths start from, and no f.json
  // needs to exist. Passing true expands alias strings too.
  Manager().ExpandJsonPaths("brindlemoor/data/f.json", node, true);
  // Expansion rewrites text without looking for files: data/x.json does not exist, and the alias
  // gives the folder oak rather than oak/oak.json.
  EXPECT_EQ(node.Write(),
            "{\"a\":\"/brindlemoor/data/x.json\","
            "\"list\":[\"/brindlemoor/entities/trees/oak\",2],\"n\":1}");
  EXPECT_EQ(copy.Write(), text);

  json::Node failing;
  ASSERT_TRUE(json::Node::Parse("{\"a\":\"file(x.json)\",\"b\":[\"brindlemoor:missing\"]}", failing,
                                error));
  // The good path comes before the failing alias, so a node rewritten step by step would already
  // have changed by the time of the throw.
  const std::string before = failing.Write();
  EXPECT_THROW(Manager().ExpandJsonPaths("brindlemoor/data/f.json", failing, true), InvalidAlias);
  EXPECT_EQ(failing.Write(), before);
}

// Both streams are opened before either is read, so a read position shared between them would
// leave the second one empty.
TEST_F(CanonicalPathTest, OpenResourceGivesIndependentStreams) {
  auto first = Manager().OpenResource("brindlemoor/ai/bar.lua");
  auto second = Manager().OpenResource("/brindlemoor/ai/bar.lua");
  EXPECT_EQ(ReadAll(*first), "source");
  EXPECT_EQ(ReadAll(*second), "source");
  EXPECT_EQ(ErrorText<InvalidFilePath>([&] { Manager().OpenResource("brindlemoor/ai"); }),
            "invalid file path 'brindlemoor/ai'.");
}

// A path that climbs out of the mods, or a link that leads out, must fail even though the file at
// its end exists.
TEST_F(CanonicalPathTest, NothingLeavesTheMods) {
  WriteModFile("other", "manifest.json", "{\"info\": {\"version\": 3}}");
  test::WriteFile(folder_.Path() / "root" / "secret.json", "{}");
  // The link's own name lies inside brindlemoor and has no ".." in it, so only following it to its
  // target shows that it leads outside.
  std::filesystem::create_symlink(folder_.Path() / "root" / "secret.json",
                                  Mods() / "brindlemoor" / "linked.json");
  Manager().Reset();
  for (const char* path :
       {"/brindlemoor/../secret.json", "brindlemoor/../../secret.json", "file(../../secret.json)",
        "file(/../secret.json)", "/../root/secret.json", "brindlemoor/linked.json",
        "/./brindlemoor/x.json", ".."}) {
    // Converting and opening have to agree: a path that does not convert must not open either.
    EXPECT_THROW(Canonical(path), InvalidFilePath) << path;
    EXPECT_THROW(Manager().OpenResource(path), InvalidFilePath) << path;
  }
}

class OverridesTest : public ManagerTest {};

TEST_F(OverridesTest, ReplaceAndSupplyFiles) {
  WriteMod("base");
  WriteModFile("base", "a.json", "{\"from\": \"base a\"}");
  WriteModFile("base", "b.json", "{\"from\": \"base b\"}");
  // The manifest's relative paths start at patch, so base/a.json leads to patch/a2.json, which the
  // third entry sends on to patch/a3.json. The ghost entries form a second chain whose first key,
  // base/ghost, names no file at all.
  WriteMod(
      "patch",
      "\"overrides\": {\"/base/a.json\": \"file(a2.json)\", \"base/ghost\": \"file(ghost.json)\","
      " \"/patch/a2.json\": \"file(a3.json)\", \"/patch/ghost.json\": \"file(ghost2.json)\"}");
  WriteModFile("patch", "a2.json", "{\"from\": \"patch a2\"}");
  WriteModFile("patch", "a3.json", "{\"from\": \"patch a3\"}");
  WriteModFile("patch", "ghost.json", "{\"from\": \"ghost\"}");
  WriteModFile("patch", "ghost2.json", "{\"from\": \"ghost2\"}");
  // A file that exists is redirected to the end of its chain.
  EXPECT_EQ(Json("base/a.json"), "{\"from\":\"patch a3\"}");
  EXPECT_EQ(Json("base/b.json"), "{\"from\":\"base b\"}");
  // A key that names no file stands as written and supplies the file; the
  // replacement's own override is followed once more.
  EXPECT_EQ(Manager().ConvertToCanonicalPath("base/ghost", ".json"), "patch/ghost2.json");
  // The key was written without the leading slash, yet the spelling with it finds the same
  // override.
  EXPECT_EQ(Json("/base/ghost"), "{\"from\":\"ghost2\"}");
}

TEST_F(OverridesTest, LaterModWinsAndABadReplacementEndsTheBlock) {
  WriteMod("base");
  WriteModFile("base", "a.json", "{\"v\": \"base\"}");
  WriteModFile("base", "b.json", "{\"v\": \"base\"}");
  // m1 and m2 replace the same file; m2 comes later in the order, so its version wins.
  WriteMod("m1", "\"overrides\": {\"base/a.json\": \"file(a.json)\"}");
  WriteModFile("m1", "a.json", "{\"v\": \"m1\"}");
  WriteMod("m2", "\"overrides\": {\"base/a.json\": \"file(a.json)\"}");
  WriteModFile("m2", "a.json", "{\"v\": \"m2\"}");
  WriteMod("m3", "\"overrides\": {\"base/b.json\": \"file(missing.json)\", \"base/a.json\": 5}");
  // The number comes first and ends m4's block, so the good entry behind it is not taken. That is
  // why base/a.json stays with m2 although m4 is last; swapping the two members would change the
  // outcome.
  WriteMod("m4", "\"overrides\": {\"base/b.json\": 7, \"base/a.json\": \"file(a.json)\"}");
  WriteModFile("m4", "a.json", "{\"v\": \"m4\"}");
  // This list decides which mod counts as later and must be set before the first lookup builds the
  // tables.
  settings_.modOrder = {"base", "m1", "m2", "m3", "m4"};
  EXPECT_EQ(Json("/base/a.json"), "{\"v\":\"m2\"}");
  EXPECT_EQ(Json("/base/b.json"), "{\"v\":\"base\"}");
  EXPECT_EQ(Json("base/a.json"), "{\"v\":\"m2\"}");
}

// The keys were resolved while the tables were built, before any override
// existed; no spelling may keep that answer, nor the document read for it.
TEST_F(OverridesTest, EverySpellingOfAnOverriddenFileGetsTheReplacement) {
  WriteMod("b", "\"aliases\": {\"thing\": \"file(entities/thing)\"}");
  WriteModFile("b", "data/which.json", "{\"from\": \"b\"}");
  WriteModFile("b", "entities/thing/thing.json", "{\"from\": \"b thing\"}");
  // An override key may itself be an alias: b:thing stands for b/entities/thing/thing.json.
  WriteMod("a",
           "\"overrides\": {\"/b/data/which.json\": \"file(which.json)\","
           " \"b:thing\": \"file(thing.json)\"}");
  WriteModFile("a", "which.json", "{\"from\": \"a\"}");
  WriteModFile("a", "thing.json", "{\"from\": \"a thing\"}");
  // The first spelling comes round again at the end, to check the answer it gives from the caches
  // too.
  for (const char* path : {"/b/data/which.json", "b/data/which.json", "/b/data/which.json"}) {
    EXPECT_EQ(Json(path), "{\"from\":\"a\"}") << path;
    EXPECT_EQ(Manager().ConvertToCanonicalPath(path, ".json"), "a/which.json") << path;
  }
  // An alias, a folder and a full file path all name one file, although the override was keyed by
  // the alias alone.
  for (const char* path : {"b:thing", "/b/entities/thing", "b/entities/thing/thing.json"}) {
    EXPECT_EQ(Json(path), "{\"from\":\"a thing\"}") << path;
    EXPECT_EQ(Manager().ConvertToCanonicalPath(path, ".json"), "a/thing.json") << path;
  }
  // A reset builds the tables again, with the same outcome.
  Manager().Reset();
  EXPECT_EQ(Json("b/data/which.json"), "{\"from\":\"a\"}");
  EXPECT_EQ(Json("b:thing"), "{\"from\":\"a thing\"}");
}

// A "." inside a path changes nothing: the same file, with its overrides,
// mixintos and cached document.
TEST_F(OverridesTest, ADotComponentNamesTheSameFile) {
  WriteMod("base");
  WriteModFile("base", "data/x.json", "{\"list\": [\"base x\"]}");
  WriteModFile("base", "data/y.json", "{\"v\": \"base y\"}");
  WriteModFile("base", "ai/s.lua", "return 1");
  // The mixinto has a dot in both its key and its value, so manifest entries are held to the same
  // rule as paths passed in by a caller.
  WriteMod("patch",
           "\"overrides\": {\"base/data/y.json\": \"file(y.json)\"},"
           " \"mixintos\": {\"base/./data/x.json\": \"file(./into.json)\"}");
  WriteModFile("patch", "y.json", "{\"v\": \"patch y\"}");
  WriteModFile("patch", "into.json", "{\"list\": [\"into x\"]}");
  settings_.modOrder = {"base", "patch"};
  for (const char* path : {"base/data/x.json", "/base/./data/x.json", "base/data/./x.json",
                           "/base/./././data/x.json/."}) {
    EXPECT_EQ(Manager().ConvertToCanonicalPath(path, ".json"), "base/data/x.json") << path;
    EXPECT_EQ(Json(path), "{\"list\":[\"into x\",\"base x\"]}") << path;
  }
  for (const char* path : {"/base/./data/y.json", "base/data/./y.json"}) {
    EXPECT_EQ(Manager().ConvertToCanonicalPath(path, ".json"), "patch/y.json") << path;
    EXPECT_EQ(Json(path), "{\"v\":\"patch y\"}") << path;
  }
  EXPECT_EQ(Manager().GetScriptPath("/base/./ai/./s.lua"), "base/ai/s.lua");
  // Dots are dropped only after the mod's name. A path without a leading slash that starts with
  // "." has no mod in front and is refused.
  EXPECT_THROW(Manager().ConvertToCanonicalPath("./base/data/x.json"), InvalidFilePath);
}

// Each mod overrides the previous one's replacement: the last one stands,
// however the file is reached. A chain that comes back names no file, and
// says so.
TEST_F(OverridesTest, AChainOfOverridesIsFollowedToItsEnd) {
  WriteMod("base");
  WriteModFile("base", "a.json", "{\"v\": \"base\"}");
  WriteModFile("base", "loop.json", "{\"v\": \"base loop\"}");
  // The a.json entries run base to m1 to m2 to m3, one step per mod. The loop.json entries run
  // from base to m1, and m2 sends m1's file back to base.
  WriteMod("m1",
           "\"overrides\": {\"base/a.json\": \"file(a.json)\","
           " \"base/loop.json\": \"file(loop.json)\"}");
  WriteMod("m2",
           "\"overrides\": {\"m1/a.json\": \"file(a.json)\","
           " \"m1/loop.json\": \"base/loop.json\"}");
  WriteMod("m3", "\"overrides\": {\"/m2/a.json\": \"file(a.json)\"}");
  for (const char* mod : {"m1", "m2", "m3"}) {
    WriteModFile(mod, "a.json", "{\"v\": \"" + std::string(mod) + "\"}");
    WriteModFile(mod, "loop.json", "{\"v\": \"" + std::string(mod) + " loop\"}");
  }
  WriteModFile("m3", "hot/manifest.json", "{\"overrides\": {\"m3/a.json\": \"/m3/hot.json\"}}");
  WriteModFile("m3", "hot.json", "{\"v\": \"m3 hot\"}");
  settings_.modOrder = {"base", "m1", "m2", "m3"};
  for (const char* path : {"base/a.json", "/m1/a.json", "m2/a.json"}) {
    EXPECT_EQ(Manager().ConvertToCanonicalPath(path, ".json"), "m3/a.json") << path;
    EXPECT_EQ(Json(path), "{\"v\":\"m3\"}") << path;
  }
  // This lengthens the chain at its end, from m3/a.json to m3/hot.json. base/a.json has already
  // been answered and cached, so applying a manifest must also drop such answers.
  EXPECT_TRUE(Manager().ApplyManifest("m3/hot/manifest.json"));
  EXPECT_EQ(Json("base/a.json"), "{\"v\":\"m3 hot\"}");

  // The log has to be captured before the first lookup of the loop, since its message is counted
  // below.
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level(log::categories.resources, 1);
  EXPECT_EQ(ErrorText<InvalidResourceException>([&] { Json("/base/loop.json"); }),
            "invalid resource '/base/loop.json'. Its overrides lead back to where they began: "
            "base/loop.json -> m1/loop.json -> base/loop.json.");
  // Entering the loop at its second file fails as well.
  EXPECT_THROW(Json("m1/loop.json"), InvalidResourceException);
  size_t lines = 0;
  for (const auto& entry : log.Entries()) {
    if (entry.message ==
        "the overrides of /base/loop.json lead back to where they began: base/loop.json -> "
        "m1/loop.json -> base/loop.json.  it names no file")
      ++lines;
  }
  // One failing lookup reports its loop once, not once for each step along it.
  EXPECT_EQ(lines, 1u);
}

TEST_F(OverridesTest, HostileOverridesAreRefused) {
  WriteMod("base");
  WriteModFile("base", "a.json", "{\"v\": \"base\"}");
  // Both targets climb out of the mod. The override is dropped, so base/a.json keeps its own
  // contents, while the alias fails when it is used.
  WriteMod("evil",
           "\"overrides\": {\"base/a.json\": \"file(../../../etc/passwd)\"},"
           " \"aliases\": {\"up\": \"file(../../root)\"}");
  EXPECT_EQ(Json("base/a.json"), "{\"v\":\"base\"}");
  EXPECT_THROW(Manager().ConvertToCanonicalPath("evil:up"), InvalidFilePath);
}

}  // namespace
}  // namespace veldrin::res
