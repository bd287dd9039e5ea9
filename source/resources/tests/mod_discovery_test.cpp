/*
 * Checks which mods the manager takes from the mods folder, as folders or as .smod archives, and
 * what it reports about them: status, order, shadowing, checksums, manifests and log lines. A test
 * first writes mods and fills settings_, since discovery happens when the first Manager() call
 * makes the manager. Tests that load a second time change the files or settings_ and call Reset()
 * before asking again. Tests that read the log create the LogFile before that first call, because
 * the messages are written during the load. The last test builds a Manifest straight from parsed
 * JSON and needs no manager.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/start_error.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "resources/exception.h"
#include "resources/sha256.h"
#include "resources/tests/manager_fixture.h"

namespace veldrin::res {
namespace {

using test::ErrorText;
using test::ManagerTest;
using test::WriteFile;
using test::WriteZip;

using Names = std::vector<std::string>;

// Adds archive mods to the fixture's folder mods.
class ModDiscoveryTest : public ManagerTest {
 protected:
  // The manifest goes below a top folder named like the archive, so "a" gives a.smod holding
  // a/manifest.json. Paths in `more` are stored as given and must name that top folder themselves.
  void WriteArchive(const std::string& name,
                    const std::string& manifest = "{\"info\": {\"version\": 3}}",
                    const test::ZipEntries& more = {}) {
    test::ZipEntries entries{{name + "/manifest.json", manifest}};
    entries.insert(entries.end(), more.begin(), more.end());
    WriteZip(Mods() / (name + ".smod"), entries);
  }
  // Hashes the bytes on disk, so the archive must be written first and the digest taken again if
  // it is rewritten.
  std::string ArchiveDigest(const std::string& name) {
    std::ifstream in(Mods() / (name + ".smod"), std::ios::binary);
    return Sha256Hex(test::ReadAll(in));
  }
  // at() throws for a mod without a status, so a mod that was never examined fails the test
  // instead of reading as disabled.
  ModuleStatus StatusOf(const std::string& name) { return Manager().GetModuleStatuses().at(name); }
};

// Status and enabled are checked apart because one does not give the other: a mod switched off has
// status 0 like one that loads, and status 4 belongs to mods that do load.
TEST_F(ModDiscoveryTest, ManifestDecidesWhetherAModLoads) {
  struct Case {
    const char* mod;
    const char* manifest;  // nullptr: no manifest at all
    bool enabled;
    int status;
  };
  // Status 1 stands for a manifest that is missing, does not parse, is no object or has no
  // version; 2 for a version below 3 or one that is not a number; 3 for a deferred_load member,
  // even when it is false; 4 for a required mod, which loads in spite of deferred_load or
  // default_enabled. For default_enabled, the text "false" and the number 0 switch the mod off,
  // while an empty array leaves it on.
  const Case cases[] = {
      {"plain", "{\"info\": {\"version\": 3}}", true, 0},
      {"newer", "{\"info\": {\"version\": 7}}", true, 0},
      {"nomanifest", nullptr, false, 1},
      {"broken", "{\"info\": ", false, 1},
      {"noversion", "{\"info\": {}}", false, 1},
      {"old", "{\"info\": {\"version\": 2}}", false, 2},
      {"textversion", "{\"info\": {\"version\": \"3\"}}", false, 2},
      {"deferred", "{\"info\": {\"version\": 3, \"deferred_load\": false}}", false, 3},
      {"deferredrequired",
       "{\"info\": {\"version\": 3, \"deferred_load\": null, \"required\": true}}", true, 4},
      {"required", "{\"info\": {\"version\": 3, \"required\": true, \"default_enabled\": false}}",
       true, 4},
      {"offbytext", "{\"info\": {\"version\": 3, \"default_enabled\": \"false\"}}", false, 0},
      {"offbyzero", "{\"info\": {\"version\": 3, \"default_enabled\": 0}}", false, 0},
      {"onbyarray", "{\"info\": {\"version\": 3, \"default_enabled\": []}}", true, 0},
      {"switchedon", "{\"info\": {\"version\": 3, \"default_enabled\": false}}", true, 0},
      {"switchedoff", "{\"info\": {\"version\": 3}}", false, 0},
      {"arrayroot", "[1, 2]", false, 1},
  };
  // The folder is made even without a manifest, so "nomanifest" is still found and gets its status
  // 1. All cases are on disk before StatusOf makes the manager.
  for (const Case& c : cases) {
    std::filesystem::create_directories(Mods() / c.mod);
    if (c.manifest) WriteFile(Mods() / c.mod / "manifest.json", c.manifest);
  }
  // The user's choice wins over the manifest: "switchedon" loads although its default_enabled is
  // false, and "switchedoff" stays off although nothing in its manifest says so.
  settings_.enabled = {{"switchedon", true}, {"switchedoff", false}};
  Names loaded;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mod);
    const ModuleStatus status = StatusOf(c.mod);
    EXPECT_EQ(status.enabled, c.enabled);
    EXPECT_EQ(status.status, c.status);
    if (c.enabled) loaded.push_back(c.mod);
  }
  // With no modOrder set the manager lists mods by name, while the cases stand in table order.
  std::sort(loaded.begin(), loaded.end());
  EXPECT_EQ(Manager().GetModuleNames(), loaded);
}

// A version that is no number is named as such, not as an old version.
TEST_F(ModDiscoveryTest, AManifestVersionThatIsNoNumberSaysSo) {
  WriteFile(Mods() / "textversion" / "manifest.json", "{\"info\": {\"version\": \"3\"}}");
  WriteFile(Mods() / "old" / "manifest.json", "{\"info\": {\"version\": 2}}");
  // Both objects must exist before Manager() runs, as the lines are logged while the mods are
  // examined.
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level(log::categories.resources, 1);
  Manager();
  std::vector<std::string> lines;
  for (const auto& entry : log.Entries()) {
    if (entry.message.find("textversion") != std::string::npos ||
        entry.message.find("Module old") != std::string::npos)
      lines.push_back(entry.message);
  }
  // Sorting keeps the comparison free of the order in which the two folders are examined.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Manifest of textversion has a \"version\" in \"info\" that is not a number",
                       "Module old version 2 is out of data (expected: 3)"}));
}

// Its scripts would be looked for in folders named by the parts of its name:
// such a mod is refused, and its author told why, once per load.
TEST_F(ModDiscoveryTest, AModWhoseNameHoldsADotIsRefusedWithItsReason) {
  WriteMod("plain");
  WriteMod("dot.in.name");
  WriteArchive("dotted.archive");
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level(log::categories.resources, 1);
  EXPECT_EQ(Manager().GetModuleNames(), Names{"plain"});
  // The second load. GetModuleNames() above made the manager and so caused the first.
  Manager().Reset();
  Names lines;
  for (const auto& entry : log.Entries()) {
    if (entry.message.find("dot") != std::string::npos) lines.push_back(entry.message);
  }
  const std::string folder =
      "mod folder \"dot.in.name\" is not loaded: its name holds a \".\", and a script path "
      "reads each \".\" as a folder";
  const std::string archive =
      "mod archive \"dotted.archive\" is not loaded: its name holds a \".\", and a script path "
      "reads each \".\" as a folder";
  // Left unsorted on purpose of order: in each of the two loads the folder's line comes before the
  // archive's.
  EXPECT_EQ(lines, (Names{folder, archive, folder, archive}));
}

TEST_F(ModDiscoveryTest, ModOrderComesFirstThenTheRestByName) {
  for (const char* mod : {"c", "a", "b"}) WriteMod(mod);
  // "x" names no mod and is passed over, and the second "b" adds nothing. That gives b, a, and
  // then c, the one mod the order leaves out.
  settings_.modOrder = {"b", "x", "a", "b"};
  EXPECT_EQ(Manager().GetModuleNames(), (Names{"b", "a", "c"}));

  const json::Node modules = Manager().GetModules();
  Names listed;
  for (const json::Node& module : modules) listed.push_back(module.GetName());
  EXPECT_EQ(listed, (Names{"b", "a", "c"}));
  // The path walks from the mod's name into its manifest, so "a.info.version" reads the 3 that
  // WriteMod wrote.
  EXPECT_EQ(modules.Get<int>("a.info.version", 0), 3);
}

TEST_F(ModDiscoveryTest, FolderShadowsArchiveOfTheSameName) {
  WriteMod("foo");
  WriteArchive("foo");
  EXPECT_EQ(Manager().GetShadowedArchives(), Names{"foo"});
  EXPECT_TRUE(Manager().IsModified());
  // A reset builds the list anew; were it added to, "foo" would now be there twice.
  Manager().Reset();
  EXPECT_EQ(Manager().GetShadowedArchives(), Names{"foo"});

  // A folder that does not load does not shadow: the archive is examined
  // and loaded, and its status replaces the folder's.
  WriteModFile("foo", "manifest.json", "{\"info\": {\"version\": 3, \"default_enabled\": false}}");
  // The changed manifest counts only from this load on.
  Manager().Reset();
  EXPECT_TRUE(Manager().GetShadowedArchives().empty());
  EXPECT_EQ(Manager().GetModuleNames(), Names{"foo"});
  EXPECT_TRUE(StatusOf("foo").enabled);
  EXPECT_EQ(StatusOf("foo").status, 0);
}

TEST_F(ModDiscoveryTest, ChecksumsOfArchives) {
  WriteArchive("a");
  WriteArchive("b", "{\"info\": {\"version\": 4}}");
  // The set is unmodified when each archive's digest equals the one listed for it and there is no
  // folder mod. The steps below break one of these conditions at a time.
  settings_.checksums = {{"a", ArchiveDigest("a")}, {"b", ArchiveDigest("b")}};
  EXPECT_FALSE(Manager().IsModified());

  // Upper-case digests are accepted.
  std::string upper = ArchiveDigest("a");
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  settings_.checksums["a"] = upper;
  Manager().Reset();
  EXPECT_FALSE(Manager().IsModified());

  // One archive that differs from its listed digest is enough, although "a" still matches.
  settings_.checksums["b"] = std::string(64, '0');
  Manager().Reset();
  EXPECT_TRUE(Manager().IsModified());

  // An archive without a listed digest counts as modified too. The digest of "b" is put right
  // again, so the missing entry for "a" is the sole cause.
  settings_.checksums.erase("a");
  settings_.checksums["b"] = ArchiveDigest("b");
  Manager().Reset();
  EXPECT_TRUE(Manager().IsModified());

  // Any folder mod counts as modified.
  settings_.checksums = {{"a", ArchiveDigest("a")}, {"b", ArchiveDigest("b")}};
  WriteMod("c");
  Manager().Reset();
  EXPECT_TRUE(Manager().IsModified());
}

TEST_F(ModDiscoveryTest, DamagedArchiveIsSkippedAndTheStartGoesOn) {
  WriteMod("good");
  // Starts with the signature of a zip entry, so it differs from "text", which has nothing of a
  // zip in it.
  WriteFile(Mods() / "junk.smod", "PK\x03\x04 not a zip at all");
  WriteFile(Mods() / "empty.smod", "");
  WriteFile(Mods() / "text.smod", "a text file renamed");
  WriteArchive("flat");  // replaced below by one without its top folder
  WriteZip(Mods() / "flat.smod", {{"manifest.json", "{\"info\": {\"version\": 3}}"}});
  veldrin::testing::LogFile log;
  EXPECT_EQ(Manager().GetModuleNames(), Names{"good"});
  const auto statuses = Manager().GetModuleStatuses();
  EXPECT_EQ(statuses.count("junk"), 0u);
  EXPECT_EQ(statuses.count("empty"), 0u);
  EXPECT_EQ(statuses.count("text"), 0u);
  // "flat" is a readable archive whose manifest is not below a "flat" folder. It is treated like a
  // mod without a manifest and gets status 1, whereas the damaged archives get no status at all.
  EXPECT_EQ(statuses.at("flat").status, 1);
  std::vector<std::string> damaged;
  for (const auto& entry : log.Entries()) {
    if (entry.message.find("failed to load smod") == std::string::npos) continue;
    EXPECT_EQ(entry.level, 0u) << entry.message;
    damaged.push_back(entry.message);
  }
  std::sort(damaged.begin(), damaged.end());
  // Must stop the test on a wrong count, since the lines below index into the list.
  ASSERT_EQ(damaged.size(), 3u);
  EXPECT_EQ(damaged[0], "failed to load smod \"empty\": damaged archive: no end record");
  EXPECT_EQ(damaged[1].find("failed to load smod \"junk\": "), 0u) << damaged[1];
  EXPECT_EQ(damaged[2], "failed to load smod \"text\": damaged archive: no end record");
}

TEST_F(ModDiscoveryTest, AGameFolderWithoutAModsFolderIsRefusedNamingIt) {
  const std::filesystem::path mods = Mods();
  for (const bool file : {false, true}) {
    SCOPED_TRACE(file ? "a file named mods" : "no mods at all");
    // Removes the folder made by the fixture's constructor; in the second round nothing is there,
    // which remove_all accepts.
    std::filesystem::remove_all(mods);
    if (file) WriteFile(mods, "not a folder");
    // Makes the next Manager() call construct again. When the constructor throws, manager_ is
    // never assigned and stays empty.
    manager_.reset();
    EXPECT_EQ(ErrorText<core::StartError>([&] { Manager(); }),
              "mods folder " + mods.string() + " not found");
  }
}

TEST_F(ModDiscoveryTest, ArchiveFilesAreFoundBelowTheirTopFolder) {
  WriteArchive("zipped",
               "{\"info\": {\"version\": 3}, \"aliases\": {\"thing\": \"file(data/thing.json)\"}}",
               {{"zipped/data/thing.json", "{\"from\": \"zip\"}"}});
  // The alias is relative to the mod, so data/thing.json is found at zipped/data/thing.json in the
  // archive. The top folder stands for the mod's name and is not repeated in paths.
  EXPECT_EQ(Json("zipped:thing"), "{\"from\":\"zip\"}");
  EXPECT_EQ(Manager().ConvertToCanonicalPath("/zipped/data/thing.json", ".json"),
            "zipped/data/thing.json");
}

TEST_F(ModDiscoveryTest, SavedObjectsIsAModuleOverTheDataFolder) {
  WriteMod("a");
  Manager();
  // The fixture makes only the mods folder, so this one comes from making the manager.
  EXPECT_TRUE(std::filesystem::is_directory(settings_.data / "saved_objects"));
  // Written after the load and still found without a reset.
  WriteFile(settings_.data / "saved_objects" / "note.json", "{\"n\": 1}");
  EXPECT_EQ(Json("saved_objects/note.json"), "{\"n\":1}");
  EXPECT_EQ(Manager().GetModuleNames(), Names{"a"});
}

TEST_F(ModDiscoveryTest, ModNamedSavedObjectsIsShadowedByTheDataFolder) {
  WriteMod("saved_objects");
  WriteModFile("saved_objects", "x.json", "{}");
  // The mod counts as loaded, yet paths beginning with its name lead to the data folder, where
  // there is no x.json.
  EXPECT_EQ(Manager().GetModuleNames(), Names{"saved_objects"});
  EXPECT_NE(
      ErrorText<InvalidFilePath>([&] { Manager().ConvertToCanonicalPath("saved_objects/x.json"); }),
      "");
}

TEST_F(ModDiscoveryTest, ManifestsOfModsThatDidNotLoadAreNotListed) {
  WriteMod("on");
  WriteFile(Mods() / "off" / "manifest.json", "{\"info\": {\"version\": 1}}");
  const json::Node modules = Manager().GetModules();
  EXPECT_EQ(modules.GetSize(), 1u);
  EXPECT_EQ(Manager().GetModuleStatuses().size(), 2u);
  // Without this flag the checks inside the callback would pass unnoticed if it were never called.
  bool called = false;
  Manager().LookupManifest("on", [&](const Manifest& manifest) {
    called = true;
    EXPECT_EQ(manifest.name, "on");
    EXPECT_TRUE(manifest.HasMembers());
  });
  EXPECT_TRUE(called);
  Manager().LookupManifest("off",
                           [&](const Manifest& manifest) { EXPECT_FALSE(manifest.HasMembers()); });
}

// The messages of the log's error lines (level 1) that hold `text`.
std::vector<std::string> ErrorLinesWith(const veldrin::testing::LogFile& log,
                                        const std::string& text) {
  // Keeps the order of the log, so callers can compare the order of the lines as well.
  std::vector<std::string> lines;
  for (const auto& entry : log.Entries()) {
    if (entry.level == 1 && entry.message.find(text) != std::string::npos)
      lines.push_back(entry.message);
  }
  return lines;
}

// Members whose entries others look up, of the wrong kind: one error line
// each per load, naming the mod, the member and the kind expected; the
// aliases are then read as none. So is an entry naming a script that is no
// path, which would make no component or controller.
TEST_F(ModDiscoveryTest, EntryTablesOfAnotherKindAreSaidOncePerLoad) {
  // "controllers" is an empty object and draws no line, while null for "client_controllers" counts
  // as the wrong kind.
  WriteMod("main",
           "\"aliases\": \"x\", \"components\": [\"ai\"], \"ui\": 5, \"functions\": true,"
           " \"client_controllers\": null, \"controllers\": {}, \"overrides\": \"y\"");
  WriteMod("scripts",
           "\"components\": {\"ai\": 5, \"good\": \"file(x.lua)\"},"
           " \"client_controllers\": {\"c\": {\"path\": \"x.lua\"}}");
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level(log::categories.resources, 1);
  Manager();
  EXPECT_EQ(ErrorText<InvalidAlias>([&] { Manager().ConvertToCanonicalPath("main:x"); }),
            "'main' has no alias named 'x' in the manifest.");
  // Reading the manifest again must add no line; the exact comparison below would show it.
  Manager().LookupManifest("main", [](const Manifest&) {});
  Manager().Reset();
  const std::vector<std::string> lines = ErrorLinesWith(log, "in the manifest of main");
  std::vector<std::string> expected;
  for (int load = 0; load < 2; ++load) {
    // The lines follow this fixed order, not the order of the members in the manifest.
    for (const char* member :
         {"overrides", "aliases", "functions", "ui", "components", "client_controllers"}) {
      expected.push_back(std::string("\"") + member +
                         "\" in the manifest of main is not an object.  ignoring");
    }
  }
  EXPECT_EQ(lines, expected);
  const std::vector<std::string> once = {
      "\"components\" entry \"ai\" in the manifest of scripts is a number, not a script path.  "
      "ignoring",
      "\"client_controllers\" entry \"c\" in the manifest of scripts is an object, not a "
      "script path.  ignoring"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(ErrorLinesWith(log, "in the manifest of scripts"), twice);
}

TEST(Manifest, FunctionEntries) {
  json::Node node;
  std::string error;
  ASSERT_TRUE(
      json::Node::Parse("{\"functions\": {\"f\": {\"endpoint\": \"server\", \"controller\": "
                        "\"m/f.lua\"}, \"g\": {\"endpoint\": 1}}}",
                        node, error));
  const Manifest manifest{node, "m"};
  EXPECT_EQ(manifest.GetFunction("f").GetEndpoint(), "server");
  EXPECT_EQ(manifest.GetFunction("f").GetController(), "m/f.lua");
  EXPECT_EQ(manifest.GetFunction("f").name, "m");
  // An unknown function gives an entry without members instead of throwing.
  EXPECT_FALSE(manifest.GetFunction("missing").HasMembers());
  // "g" lacks a controller and has a number as endpoint, so a missing member and one of the wrong
  // kind give different messages.
  EXPECT_EQ(ErrorText<json::InvalidJson>([&] { manifest.GetFunction("g").GetController(); }),
            "Error getting path 'controller'.");
  EXPECT_EQ(ErrorText<json::InvalidJson>([&] { manifest.GetFunction("g").GetEndpoint(); }),
            "expected string value for node");
}

}  // namespace
}  // namespace veldrin::res
