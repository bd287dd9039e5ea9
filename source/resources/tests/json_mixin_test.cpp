/*
 * Checks what a JSON lookup returns once relative paths are resolved and other documents are
 * merged in, comparing the written text so that the order of members counts too. The mixins a file
 * names are merged first and yield to its values; mixintos aimed at it by manifests come
 * afterwards and prevail. Arrays are joined with the incoming elements in front, so a result shows
 * the order of the merges. Finished documents are cached, and a file rewritten after a successful
 * read shows its new contents only once the cache is cleared. The second fixture covers the tables
 * that manifests build and that ApplyManifest extends at run time.
 */
#include <gtest/gtest.h>

#include "core/exception.h"
#include "resources/exception.h"
#include "resources/tests/manager_fixture.h"

namespace veldrin::res {
namespace {

using test::ErrorText;
using test::ManagerTest;

// One mod "m" whose files the tests write; mixintos come from a second
// mod "patch" when a test gives them.
class JsonMixinTest : public ManagerTest {
 protected:
  // The alias is there even in tests that write no base.json. Tests that need other aliases write
  // this manifest again before their first lookup.
  void SetUp() override { WriteMod("m", "\"aliases\": {\"base\": \"file(base.json)\"}"); }
  void File(const std::string& path, const std::string& text) { WriteModFile("m", path, text); }
  // Takes the inside of the mixintos object, without its braces. It also puts patch after m in the
  // order, and has to run before the first lookup, when the tables are built.
  void Mixintos(const std::string& members) {
    WriteMod("patch", "\"mixintos\": {" + members + "}");
    settings_.modOrder = {"m", "patch"};
  }
};

TEST_F(JsonMixinTest, PlainFileComesBackAsParsedWithPathsResolved) {
  // Only a string that is file(...) as a whole is a path, so "see file(x)" stays. A slash inside
  // the brackets starts at the mod's root, giving /m/x.json, while file(../y) climbs from data to
  // /m/y. Aliases stay as written, and mixintypes is kept because nothing is merged.
  File("data/a.json",
       "{\"x\": \"file(x.json)\", \"up\": \"file(/x.json)\", \"list\": [\"file(../y)\", \"see "
       "file(x)\"],"
       " \"alias\": \"m:base\", \"mixintypes\": {\"x\": \"remove\"}, \"n\": 1}");
  EXPECT_EQ(Json("m/data/a.json"),
            "{\"x\":\"/m/data/x.json\",\"up\":\"/m/x.json\",\"list\":[\"/m/y\",\"see file(x)\"],"
            "\"alias\":\"m:base\",\"mixintypes\":{\"x\":\"remove\"},\"n\":1}");
}

// Members named alike, members far down a long object and strings inside
// arrays are all rewritten, and the members keep their order.
TEST_F(JsonMixinTest, EveryRelativePathIsRewrittenWhereverItStands) {
  // Three members share the name "d", so each has to be reached by its place in the object and not
  // by its name.
  std::string text = "{\"d\": \"file(a)\", \"d\": \"file(b)\", \"d\": {\"e\": \"file(c)\"}";
  std::string expected = "{\"d\":\"/m/data/a\",\"d\":\"/m/data/b\",\"d\":{\"e\":\"/m/data/c\"}";
  // Every tenth member, k0 to k60, holds a path and the others plain numbers, which puts paths at
  // wide intervals along a long object.
  for (int i = 0; i < 70; ++i) {
    const std::string key = "\"k" + std::to_string(i) + "\"";
    text +=
        ", " + key + ": " + (i % 10 ? std::to_string(i) : "\"file(f" + std::to_string(i) + ")\"");
    expected +=
        "," + key + ":" + (i % 10 ? std::to_string(i) : "\"/m/data/f" + std::to_string(i) + "\"");
  }
  text += ", \"far\": {\"p\": \"file(g)\"}, \"arr\": [{\"q\": \"file(h)\"}, [\"file(i)\"], 1]}";
  expected += ",\"far\":{\"p\":\"/m/data/g\"},\"arr\":[{\"q\":\"/m/data/h\"},[\"/m/data/i\"],1]}";
  File("data/long.json", text);
  EXPECT_EQ(Json("m/data/long.json"), expected);
}

// Merging changes only the file being built: what it takes from its mixins
// stays shared with their cached documents, which never change.
TEST_F(JsonMixinTest, MergingLeavesTheMixinsDocumentsAlone) {
  const std::string first = "{\"obj\":{\"x\":1},\"list\":[1],\"deep\":{\"inner\":{\"v\":1}}}";
  const std::string second = "{\"obj\":{\"y\":2},\"list\":[2],\"deep\":{\"inner\":{\"w\":2}}}";
  File("first.json", first);
  File("second.json", second);
  // This file has no values of its own, so obj, list and deep come from first.json, and
  // second.json is then merged into them. Merging into those parts in place would alter the cached
  // first.json.
  File("both.json", "{\"mixins\": [\"file(first.json)\", \"file(second.json)\"]}");
  File("one.json", "{\"mixins\": \"file(first.json)\"}");
  EXPECT_EQ(Json("m/first.json"), first);
  // The list is [2,1] because second.json is merged last and its element goes in front.
  EXPECT_EQ(Json("m/both.json"),
            "{\"mixins\":[\"/m/first.json\",\"/m/second.json\"],\"obj\":{\"x\":1,\"y\":2},"
            "\"list\":[2,1],\"deep\":{\"inner\":{\"v\":1,\"w\":2}}}");
  EXPECT_EQ(Json("m/first.json"), first);
  EXPECT_EQ(Json("m/second.json"), second);
  // This file is built from the cached first.json after the merge above, so a stray "y" or "w"
  // left there would show here.
  EXPECT_EQ(Json("m/one.json"),
            "{\"mixins\":\"/m/first.json\","
            "\"obj\":{\"x\":1},\"list\":[1],\"deep\":{\"inner\":{\"v\":1}}}");
}

TEST_F(JsonMixinTest, MixinValuesMergeUnderTheFile) {
  File("base.json",
       "{\"a\": 1, \"list\": [1, 2], \"obj\": {\"p\": 1, \"q\": 1}, \"only_base\": true}");
  File("more.json", "{\"a\": 3, \"list\": [0], \"late\": \"b\"}");
  File("file.json",
       "{\"mixins\": [\"file(base.json)\", \"m:more\"], \"a\": 2, \"list\": [3, 4], \"obj\": "
       "{\"q\": 2}}");
  // Replaces the manifest from SetUp before anything is looked up, so m:more is known when the
  // tables are built.
  WriteMod("m", "\"aliases\": {\"more\": \"file(more.json)\"}");
  // The file's a stays 2 against 1 and 3. The list grows from [3,4] to [1,2,3,4] and then to
  // [0,1,2,3,4], one mixin at a time. In obj the file's q stays and p is added behind it.
  EXPECT_EQ(Json("m/file.json"),
            "{\"mixins\":[\"/m/"
            "base.json\",\"m:more\"],\"a\":2,\"list\":[0,1,2,3,4],\"obj\":{\"q\":2,\"p\":1},"
            "\"only_base\":true,\"late\":\"b\"}");
}

TEST_F(JsonMixinTest, MixintosImposeTheirValuesAfterTheMixins) {
  File("base.json", "{\"a\": 1, \"list\": [1, 2]}");
  File("file.json", "{\"mixins\": \"file(base.json)\", \"a\": 2, \"list\": [3, 4]}");
  WriteModFile("patch", "into.json", "{\"a\": 9, \"list\": [5], \"new\": 1}");
  Mixintos("\"/m/file.json\": \"file(into.json)\"");
  // The mixin's 1 yields to the file's 2, but the mixinto's 9 replaces it. The list is [1,2,3,4]
  // after the mixin, and the mixinto then puts 5 in front.
  EXPECT_EQ(Json("m/file.json"),
            "{\"mixins\":\"/m/base.json\",\"a\":9,\"list\":[5,1,2,3,4],\"new\":1}");
}

// A "mixins" member may be a string in one document and an array in the other without an error,
// whereas differing types under an ordinary key fail, as typed.json shows in a later test.
TEST_F(JsonMixinTest, MixinsMembersMergeWithoutTheTypeCheck) {
  File("a.json", "{\"mixins\": [\"file(b.json)\"], \"v\": 1}");
  File("b.json", "{\"mixins\": \"file(c.json)\", \"w\": 2}");
  File("c.json", "{\"x\": 3}");
  File("d.json", "{\"mixins\": \"file(e.json)\"}");
  File("e.json", "{\"mixins\": [\"file(c.json)\"]}");
  // The file's array takes the mixin's string in front; a file's string
  // meeting a mixin's array gives the mixin's array.
  EXPECT_EQ(Json("m/a.json"), "{\"mixins\":[\"/m/b.json\"],\"v\":1,\"w\":2,\"x\":3}");
  // The string naming e.json gives way to e.json's array, and x arrives from c.json by way of
  // e.json.
  EXPECT_EQ(Json("m/d.json"), "{\"mixins\":[\"/m/c.json\"],\"x\":3}");
}

TEST_F(JsonMixinTest, MixinTypesMarkKeys) {
  File("one.json", "{\"o\": [1], \"r\": 1, \"keep\": {\"deep\": 1}, \"added\": 1}");
  File("two.json", "{\"o\": [2], \"r\": 2, \"keep\": {\"other\": 2}}");
  // With one.json, "override" makes o [1], "remove" drops r, and "leave" keeps the file's keep but
  // still lets in added, which the file lacks. Then two.json merges unmarked: o becomes [2,1], r
  // returns as 2 at the end, and keep gains other.
  File("file.json",
       "{\"mixins\": [\"file(one.json)\", \"file(two.json)\"], \"o\": [0], \"r\": 0, \"keep\": "
       "{\"mine\": 0},"
       " \"mixintypes\": {\"o\": \"override\", \"r\": \"remove\", \"keep\": \"leave\", \"added\": "
       "\"leave\"}}");
  // The marks govern only the first mixin; the second merges by the rules.
  EXPECT_EQ(
      Json("m/file.json"),
      "{\"mixins\":[\"/m/one.json\",\"/m/two.json\"],\"o\":[2,1],\"keep\":{\"mine\":0,\"other\":2},"
      "\"added\":1,\"r\":2}");
}

TEST_F(JsonMixinTest, MixintoMarkRemovesAKeyItDoesNotCarry) {
  File("file.json", "{\"gone\": 1, \"stays\": 2, \"obj\": {\"x\": 1, \"y\": 2}}");
  // Marks in a mixinto act on the file it is merged into: "gone" disappears although into.json has
  // no value for it. The marks inside obj apply to that object, where y goes from 2 to 5 and x is
  // untouched.
  WriteModFile("patch", "into.json",
               "{\"mixintypes\": {\"gone\": \"remove\"}, \"obj\": {\"mixintypes\": {\"y\": "
               "\"override\"}, \"y\": 5}}");
  Mixintos("\"/m/file.json\": [\"file(into.json)\"]");
  EXPECT_EQ(Json("m/file.json"), "{\"stays\":2,\"obj\":{\"x\":1,\"y\":5}}");
}

TEST_F(JsonMixinTest, TheSameMixintoTwiceIsMergedTwice) {
  File("file.json", "{\"list\": [1]}");
  WriteModFile("patch", "into.json", "{\"list\": [2]}");
  // The 7 is not a path and is passed over without harming its neighbours. Each of the two equal
  // entries puts its own 2 in front, which gives [2,2,1].
  Mixintos("\"/m/file.json\": [\"file(into.json)\", \"file(into.json)\", 7]");
  EXPECT_EQ(Json("m/file.json"), "{\"list\":[2,2,1]}");
}

TEST_F(JsonMixinTest, BadMixinsFailWithTheirTexts) {
  // The file refers to itself once by a relative and once by an absolute path, and both must be
  // recognised.
  File("self.json", "{\"mixins\": \"file(self.json)\"}");
  File("selfabs.json", "{\"mixins\": \"/m/selfabs.json\"}");
  File("five.json", "{\"mixins\": 5}");
  // The file has a number under "v" and the mixin a text; this clash of types is what makes the
  // build fail.
  File("typed.json", "{\"mixins\": \"file(str.json)\", \"v\": 1}");
  File("str.json", "{\"v\": \"text\"}");
  File("missing.json", "{\"mixins\": \"file(nothing.json)\"}");
  File("broken.json", "{\"v\": ");
  File("usesbroken.json", "{\"mixins\": \"file(broken.json)\"}");
  EXPECT_EQ(ErrorText<InvalidResourceException>([&] { Json("m/self.json"); }),
            "invalid resource 'm/self.json'. This file has a mixin that references itself. This "
            "will create "
            "an infinite loop!.");
  EXPECT_NE(ErrorText<InvalidResourceException>([&] { Json("m/selfabs.json"); }), "");
  EXPECT_EQ(ErrorText<json::InvalidJson>([&] { Json("m/five.json"); }),
            "invalid json node type in mixin. Mixins must be a string or an array.");
  EXPECT_EQ(
      ErrorText<InvalidResourceException>([&] { Json("m/typed.json"); }),
      "invalid resource 'm/typed.json'. File has a mixin to that is not formatted correctly!.");
  // The message names the mixin that was not found, in its resolved form, and not the file that
  // asked for it.
  EXPECT_EQ(ErrorText<InvalidFilePath>([&] { Json("m/missing.json"); }),
            "invalid file path '/m/nothing.json'.");
  // The error names broken.json, where the parsing failed, although another file was asked for.
  // Only the start of the text is compared; what follows is left open.
  const std::string broken = ErrorText<core::Exception>([&] { Json("m/usesbroken.json"); });
  EXPECT_EQ(broken.rfind("Error reading file m/broken.json:\n\n", 0), 0u) << broken;
  // A failed build caches nothing for the file: mended, it is read again.
  File("typed.json", "{\"mixins\": \"file(str.json)\", \"v\": \"mine\"}");
  // Now both values are texts, so the types agree and the file's own value wins.
  EXPECT_EQ(Json("m/typed.json"), "{\"mixins\":\"/m/str.json\",\"v\":\"mine\"}");
}

TEST_F(JsonMixinTest, MixintoOfItselfFails) {
  File("file.json", "{}");
  // Key and value are the same path, so the file would be merged into itself; the error blames the
  // manifest's mixintos and not a mixin of the file.
  Mixintos("\"/m/file.json\": \"/m/file.json\"");
  EXPECT_EQ(ErrorText<InvalidResourceException>([&] { Json("m/file.json"); }),
            "invalid resource 'm/file.json'. This file is in a manifest's mixintos that references "
            "itself. "
            "This will create an infinite loop!.");
}

TEST_F(JsonMixinTest, CyclesAreRefused) {
  // These three files form a ring, a to b to c and back to a, so no single file names itself.
  File("a.json", "{\"mixins\": [\"file(b.json)\"]}");
  File("b.json", "{\"mixins\": [\"file(c.json)\"]}");
  File("c.json", "{\"mixins\": [\"file(a.json)\"]}");
  File("selfarray.json", "{\"mixins\": [\"file(selfarray.json)\"]}");
  // The file mixes itself in through an alias, so the loop shows only when the alias has been
  // resolved.
  File("viaalias.json", "{\"mixins\": \"m:me\"}");
  WriteMod("m", "\"aliases\": {\"me\": \"file(viaalias.json)\"}");
  const std::string cycle = ErrorText<InvalidResourceException>([&] { Json("m/a.json"); });
  // The message has to list the whole route, from the file asked for back to itself; the words
  // around it are left open.
  EXPECT_NE(cycle.find("m/a.json -> m/b.json -> m/c.json -> m/a.json"), std::string::npos) << cycle;
  EXPECT_THROW(Json("m/selfarray.json"), InvalidResourceException);
  EXPECT_THROW(Json("m/viaalias.json"), InvalidResourceException);
  // The manager is still usable afterwards.
  File("fine.json", "{\"ok\": true}");
  EXPECT_EQ(Json("m/fine.json"), "{\"ok\":true}");
}

TEST_F(JsonMixinTest, ManifestThatMixesItselfInDoesNotHang) {
  // The manifest mixes itself in through an alias that it defines itself, so the name is needed
  // before the manifest that supplies it has been read.
  WriteMod("loop", "\"mixins\": \"loop:self\", \"aliases\": {\"self\": \"file(manifest.json)\"}");
  WriteModFile("loop", "data.json", "{}");
  EXPECT_EQ(Json("loop/data.json"), "{}");
  // The mod's files can still be read, but its failed manifest has added no aliases, so the name
  // is unknown.
  EXPECT_THROW(Manager().ConvertToCanonicalPath("loop:self"), InvalidAlias);
}

TEST_F(JsonMixinTest, SpellingsShareOneCachedDocument) {
  File("base.json", "{\"v\": 1}");
  // The document is cached under the file the alias leads to. That is why the two spelled-out
  // paths below still see 1 after the file on disk has changed to 2.
  EXPECT_EQ(Json("m:base"), "{\"v\":1}");
  File("base.json", "{\"v\": 2}");
  EXPECT_EQ(Json("m/base.json"), "{\"v\":1}");
  EXPECT_EQ(Json("/m/base.json"), "{\"v\":1}");
  Manager().ClearJsonCache();
  EXPECT_EQ(Json("m:base"), "{\"v\":2}");
}

TEST_F(JsonMixinTest, TryLookupJsonSwallowsFailures) {
  bool called = false;
  // When the lookup fails the callback is not run, and nothing is thrown.
  Manager().TryLookupJson("nomod/x.json", [&](const json::Node&) { called = true; });
  EXPECT_FALSE(called);
  File("base.json", "{}");
  // An exception from the callback is swallowed too; the test would fail if it came out of this
  // call.
  Manager().TryLookupJson("m/base.json",
                          [&](const json::Node&) { throw std::runtime_error("callback"); });
  // LookupJson, by contrast, lets the failure through to its caller.
  EXPECT_THROW(Manager().LookupJson("nomod/x.json", [&](const json::Node&) { called = true; }),
               InvalidFilePath);
  EXPECT_FALSE(called);
}

TEST_F(JsonMixinTest, CallbacksMayCallTheManagerAgain) {
  File("base.json", "{\"next\": \"file(other.json)\"}");
  File("other.json", "{\"v\": 7}");
  int value = 0;
  Manager().LookupJson("m/base.json", [&](const json::Node& node) {
    // "next" was already resolved to /m/other.json when base.json was read, so it can be passed
    // straight back. The inner lookup runs while the outer node is in use: a plain lock held
    // during callbacks, or a cache that moved its documents, would break here.
    Manager().LookupJson(node.Get<std::string>("next"),
                         [&](const json::Node& other) { value = other.Get<int>("v", 0); });
  });
  EXPECT_EQ(value, 7);
}

TEST_F(JsonMixinTest, HostileMixinsFindNothing) {
  // The file really exists, so a path that reached it would merge its contents instead of failing.
  test::WriteFile(folder_.Path() / "root" / "secret.json", "{\"secret\": 1}");
  File("a.json", "{\"mixins\": \"file(../../secret.json)\"}");
  File("b.json", "{\"mixins\": \"/../secret.json\"}");
  File("c.json", "{\"mixins\": \"file(/../../root/secret.json)\"}");
  for (const char* path : {"m/a.json", "m/b.json", "m/c.json"}) {
    EXPECT_THROW(Json(path), InvalidFilePath) << path;
  }
}

// A lookup resolves the relative paths as it reads the file; the result
// must equal resolving them afterwards on the plain document, for every
// spelling that is or almost is a relative path.
TEST_F(JsonMixinTest, PathsResolvedWhileReadingMatchThoseResolvedAfter) {
  const std::string text =
      "{\"a\": \"file(a)\", \"empty\": \"file()\", \"inner\": \"file(a)b)\", \"cr\": "
      "\"file(x\\r)\", \"abs\": \"file(/abs/x.json)\", \"up\": \"file(../../../up)\", "
      "\"dots\": \"file(./a/./b/../c)\", \"case\": \"File(x)\", \"space\": \"file(x) \", "
      "\"lead\": \" file(x)\", \"alias\": \"m:base\", \"escaped\": \"\\u0066ile(e)\", "
      "\"file(k)\": [\"file(in array)\", {\"deep\": [\"file(deeper)\", 1, null]}], "
      "\"raw\": \"file(tab\there)\", \"n\": 2}";
  File("data/d.json", text);
  json::Node expected;
  std::string error;
  ASSERT_TRUE(json::Node::Parse(text, expected, error)) << error;
  // Passing false leaves alias strings alone, as a lookup does; with true m:base would be expanded
  // and the two texts would differ.
  Manager().ExpandJsonPaths("m/data/d.json", expected, false);
  EXPECT_EQ(Json("m/data/d.json"), expected.Write());
  // Both did resolve something.
  EXPECT_NE(expected.Write().find("\"a\":\"/m/data/a\""), std::string::npos) << expected.Write();
}

// An emptied cache reads the files again: a file changed, removed or
// linked out of its mod in the meantime is seen as it now is.
TEST_F(JsonMixinTest, ClearedCacheSeesTheFilesAsTheyNowAre) {
  File("data/a.json", "{\"v\": 1}");
  EXPECT_EQ(Json("m/data/a.json"), "{\"v\":1}");
  File("data/a.json", "{\"v\": 2}");
  // The old value is expected here: a changed file is not noticed until the cache is cleared.
  EXPECT_EQ(Json("m/data/a.json"), "{\"v\":1}");
  Manager().ClearJsonCache();
  EXPECT_EQ(Json("m/data/a.json"), "{\"v\":2}");

  // The outside folder has a file of the same name, so after the swap m/data/a.json exists on disk
  // but lies outside the mod. The lookup must fail and not return 3.
  test::WriteFile(folder_.Path() / "outside" / "a.json", "{\"v\": 3}");
  std::filesystem::rename(Mods() / "m" / "data", Mods() / "m" / "kept");
  std::filesystem::create_directory_symlink(folder_.Path() / "outside", Mods() / "m" / "data");
  Manager().ClearJsonCache();
  EXPECT_EQ(ErrorText<InvalidFilePath>([&] { Json("m/data/a.json"); }),
            "invalid file path 'm/data/a.json'.");

  // This removes the link itself and not the folder it points to, which frees the name for the
  // real folder.
  std::filesystem::remove(Mods() / "m" / "data");
  std::filesystem::rename(Mods() / "m" / "kept", Mods() / "m" / "data");
  Manager().ClearJsonCache();
  // The failure while the link was in place must not be remembered once the cache has been
  // cleared.
  EXPECT_EQ(Json("m/data/a.json"), "{\"v\":2}");
  std::filesystem::remove(Mods() / "m" / "data" / "a.json");
  // Clearing the JSON cache is enough for the missing file to be noticed; no full Reset is needed.
  Manager().ClearJsonCache();
  EXPECT_EQ(ErrorText<InvalidFilePath>([&] { Json("m/data/a.json"); }),
            "invalid file path 'm/data/a.json'.");
}

class ManifestTablesTest : public ManagerTest {};

TEST_F(ManifestTablesTest, ApplyManifestAddsHotMixintos) {
  WriteMod("m");
  WriteModFile("m", "file.json", "{\"list\": [1]}");
  // This manifest lies below the mod's root and takes effect only when it is applied. Its relative
  // path starts at its own folder, giving m/hot/into.json.
  WriteModFile("m", "hot/manifest.json", "{\"mixintos\": {\"/m/file.json\": \"file(into.json)\"}}");
  WriteModFile("m", "hot/into.json", "{\"list\": [2]}");
  // Reading the file first puts it in the cache, so the change after ApplyManifest shows that the
  // cached document is not kept.
  EXPECT_EQ(Json("m/file.json"), "{\"list\":[1]}");
  EXPECT_TRUE(Manager().ApplyManifest("m/hot/manifest.json"));
  EXPECT_EQ(Json("m/file.json"), "{\"list\":[2,1]}");
  // Applied once per spelling: the same spelling changes nothing.
  EXPECT_TRUE(Manager().ApplyManifest("m/hot/manifest.json"));
  EXPECT_EQ(Json("m/file.json"), "{\"list\":[2,1]}");
  // The leading slash makes this a new spelling, so the mixinto is registered a second time and
  // the list becomes [2,2,1].
  EXPECT_TRUE(Manager().ApplyManifest("/m/hot/manifest.json"));
  EXPECT_EQ(Json("m/file.json"), "{\"list\":[2,2,1]}");
  // The mod's own manifest was already taken in under this spelling, so the call succeeds and adds
  // nothing to the list checked below.
  EXPECT_TRUE(Manager().ApplyManifest("m/manifest.json"));
  // A manifest that cannot be found gives false, not an exception, and leaves no entry among the
  // loaded ones.
  EXPECT_FALSE(Manager().ApplyManifest("nomod/manifest.json"));

  const json::Node loaded = Manager().GetLoadedManifests();
  std::vector<std::string> names;
  for (const json::Node& manifest : loaded) names.push_back(manifest.GetName());
  // Entries stand in the order they were applied, each named by the spelling used, so the hot
  // manifest appears twice.
  EXPECT_EQ(names, (std::vector<std::string>{"m/manifest.json", "m/hot/manifest.json",
                                             "/m/hot/manifest.json"}));

  // A reset drops what was applied at run time.
  Manager().Reset();
  EXPECT_EQ(Json("m/file.json"), "{\"list\":[1]}");
}

TEST_F(ManifestTablesTest, HotOverridesApplyAfterTheBaseOnes) {
  WriteMod("m", "\"overrides\": {\"m/a\": \"file(base.json)\"}");
  WriteModFile("m", "base.json", "{\"v\": \"base\"}");
  WriteModFile("m", "hot.json", "{\"v\": \"hot\"}");
  WriteModFile("m", "hot/manifest.json",
               "{\"overrides\": {\"m/a\": \"/m/hot.json\", \"m/b\": \"/m/hot.json\"}}");
  EXPECT_EQ(Json("/m/a"), "{\"v\":\"base\"}");
  // Before the hot manifest nothing supplies m/b. This failure must not be remembered, since the
  // same spelling succeeds after ApplyManifest.
  EXPECT_THROW(Json("/m/b"), InvalidFilePath);
  EXPECT_TRUE(Manager().ApplyManifest("m/hot/manifest.json"));
  EXPECT_EQ(Json("/m/b"), "{\"v\":\"hot\"}");
  // The hot key "m/a" itself converts through the base override, so the
  // hot entry redirects the base replacement.
  EXPECT_EQ(Json("/m/a"), "{\"v\":\"hot\"}");
}

// Each mod overrides one of the others' files and mixes into another's: a
// mixinto goes into the document that is read for its target, whichever
// mod's file that is and in whatever order the mods load.
TEST_F(ManifestTablesTest, MixintosReachTheFilesThatOverridesPutInPlace) {
  // The overrides go in a ring: a replaces b's file, b replaces c's and c replaces a's. The
  // mixintos go the other way round, so each file gets its replacement from one mod and its
  // mixinto from the other.
  WriteMod("a",
           "\"overrides\": {\"b/data/b.json\": \"file(b.json)\"},"
           " \"mixintos\": {\"c/data/c.json\": \"file(into_c.json)\"}");
  WriteMod("b",
           "\"overrides\": {\"/c//data/c.json\": \"file(c.json)\"},"
           " \"mixintos\": {\"a/data/a.json\": \"file(into_a.json)\"}");
  // The trailing slash here and the doubled one in b's manifest show that keys are normalised
  // before they are matched.
  WriteMod("c",
           "\"overrides\": {\"a/data/a.json\": \"file(a.json)\"},"
           " \"mixintos\": {\"/b/data/b.json/\": [\"file(into_b.json)\"]}");
  // Every mod gets a replacement and a mixinto for every name, used or not. Each text says who
  // wrote it and for whom, so a result shows exactly which files were taken.
  for (const char* mod : {"a", "b", "c"}) {
    const std::string name = mod;
    WriteModFile(name, "data/" + name + ".json", "{\"list\": [\"" + name + "'s own\"]}");
    for (const char* other : {"a", "b", "c"}) {
      WriteModFile(name, std::string(other) + ".json",
                   "{\"list\": [\"" + name + "'s " + other + "\"]}");
      WriteModFile(name, "into_" + std::string(other) + ".json",
                   "{\"list\": [\"" + name + " into " + other + "\"]}");
    }
  }
  for (const std::vector<std::string>& order :
       {std::vector<std::string>{"a", "b", "c"}, {"c", "b", "a"}, {"b", "c", "a"}}) {
    settings_.modOrder = order;
    // The order is used when the tables are built, so a new order needs a reset to take effect.
    Manager().Reset();
    // The override puts c/a.json in place of a's file, and b's mixinto, aimed at the original
    // path, goes into that replacement.
    EXPECT_EQ(Json("a/data/a.json"), "{\"list\":[\"b into a\",\"c's a\"]}") << order[0];
    EXPECT_EQ(Json("/b/data/b.json"), "{\"list\":[\"c into b\",\"a's b\"]}") << order[0];
    EXPECT_EQ(Json("c/data/c.json"), "{\"list\":[\"a into c\",\"b's c\"]}") << order[0];
  }

  // A manifest applied later may override a file that mixintos name, and
  // mix into the file it overrides.
  WriteModFile("a", "hot/manifest.json",
               "{\"overrides\": {\"/c/c.json\": \"/a/data/a.json\"},"
               " \"mixintos\": {\"/c/c.json\": \"/a/into_a.json\"}}");
  EXPECT_TRUE(Manager().ApplyManifest("a/hot/manifest.json"));
  // c/c.json leads to a/data/a.json and from there to c/a.json, hence "c's a" at the end. Later
  // merges go in front, so the mixinto for c/c.json was merged before the one for a/data/a.json.
  EXPECT_EQ(Json("c/c.json"), "{\"list\":[\"b into a\",\"a into a\",\"c's a\"]}");
}

TEST_F(ManifestTablesTest, BrokenManifestMixinCostsOnlyThatMod) {
  WriteMod("good", "\"overrides\": {\"good/x\": \"file(y.json)\"}");
  WriteModFile("good", "y.json", "{\"v\": 1}");
  // The mixin is a lone brace and cannot be parsed, so this manifest's override is lost with it.
  // Had it counted, bad would win as the later mod and good/x would give 2.
  WriteMod("bad",
           "\"mixins\": \"file(broken.json)\", \"overrides\": {\"good/x\": \"file(z.json)\"}");
  WriteModFile("bad", "broken.json", "{");
  WriteModFile("bad", "z.json", "{\"v\": 2}");
  settings_.modOrder = {"good", "bad"};
  // A mod whose manifest fails is still listed as a module.
  EXPECT_EQ(Manager().GetModuleNames(), (std::vector<std::string>{"good", "bad"}));
  EXPECT_EQ(Json("/good/x"), "{\"v\":1}");
}

}  // namespace
}  // namespace veldrin::res
