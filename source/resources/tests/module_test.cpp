/*
 * Checks how modules look up and read files, once for a plain folder on disk and once for a zip
 * archive. Each test builds a scratch tree or archive and then puts the same paths to
 * CheckFilePath, which takes split components, and to OpenFile or ReadFile, which take one string.
 * The answers have to agree: a path is either a regular file inside the module, or it is not
 * found. The folder tests mostly concern symbolic links and "..", the archive tests exact entry
 * names and damaged files. Fixture members own the scratch folder, so it outlives the modules
 * built inside a test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include <Poco/Exception.h>

#include "resources/directory_module.h"
#include "resources/resource_path.h"
#include "resources/tests/test_files.h"
#include "resources/zip_module.h"

namespace veldrin::res {
namespace {

using test::ReadAll;
using test::ScratchFolder;
using test::WriteFile;
using test::WriteZip;

// Places the module root one level below the scratch folder, so that outside.json really exists
// beside the root. A path that escapes would find that file; a refusal therefore can't be mistaken
// for a missing file.
class DirectoryModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(root_ / "a" / "x.json", "{\"x\":1}");
    WriteFile(folder_.Path() / "outside.json", "secret");
    std::filesystem::create_directories(root_ / "folder");
  }

  ScratchFolder folder_;
  // Members are initialized in declaration order: root_ needs folder_, and module_ needs root_.
  // The module is constructed before SetUp writes the tree, so its constructor has to accept a
  // root that has no content yet.
  std::filesystem::path root_ = folder_.Path() / "mod";
  DirectoryModule module_{root_};
};

TEST_F(DirectoryModuleTest, FindsOnlyRegularFiles) {
  EXPECT_TRUE(module_.CheckFilePath({"a", "x.json"}));
  EXPECT_FALSE(module_.CheckFilePath({"a"}));
  EXPECT_FALSE(module_.CheckFilePath({"folder"}));
  EXPECT_FALSE(module_.CheckFilePath({"a", "missing.json"}));
  // The path goes on below a regular file. The answer has to be a plain false, not an exception,
  // although the system reports this differently from a missing name.
  EXPECT_FALSE(module_.CheckFilePath({"a", "x.json", "below_a_file"}));
}

TEST_F(DirectoryModuleTest, NeverReachesOutsideItsRoot) {
  std::filesystem::create_symlink(folder_.Path() / "outside.json", root_ / "link.json");
  std::filesystem::create_directory_symlink(folder_.Path(), root_ / "up");
  // The escapes come in three kinds: ".." as a component of its own, ".." hidden in a component
  // that contains a slash, and links that lead out. The third entry shows why comparing whole
  // components with ".." is not enough.
  for (const std::vector<std::string>& components :
       std::vector<std::vector<std::string>>{{"..", "outside.json"},
                                             {"a", "..", "..", "outside.json"},
                                             {"../outside.json"},
                                             {"link.json"},
                                             {"up", "outside.json"}}) {
    EXPECT_FALSE(module_.CheckFilePath(components)) << components.front();
  }
  // The same escapes as single strings. For example, a/../../outside.json goes into a, back to the
  // root and then to the scratch folder, where the file exists. The last entry, folder, lies
  // inside the root but is a directory, and gives null as well.
  for (const char* path :
       {"../outside.json", "a/../../outside.json", "link.json", "up/outside.json", "folder"}) {
    EXPECT_EQ(module_.OpenFile(path), nullptr) << path;
  }
}

TEST_F(DirectoryModuleTest, LinksInsideTheRootAreFollowed) {
  // The link target is an absolute path, so following it has to end in a comparison with the root
  // and can't simply refuse absolute targets.
  std::filesystem::create_symlink(root_ / "a" / "x.json", root_ / "alias.json");
  EXPECT_TRUE(module_.CheckFilePath({"alias.json"}));
  ASSERT_NE(module_.OpenFile("alias.json"), nullptr);
}

// Links anywhere below the root count by where they lead, whether they sit
// on the file itself or on a folder before it.
TEST_F(DirectoryModuleTest, LinksCountByWhereTheyLead) {
  std::filesystem::create_directories(root_ / "a" / "deep");
  WriteFile(root_ / "a" / "deep" / "y.json", "{}");
  std::filesystem::create_directory_symlink(root_ / "a", root_ / "b");
  // A relative target counts from the folder that holds the link. From folder, ../a is the root's
  // own a, so folder/back/deep/y.json ends at a/deep/y.json and is found, even though the link
  // text contains "..".
  std::filesystem::create_directory_symlink("../a", root_ / "folder" / "back");
  // This link sits two folders deep and leads to the parent of the root. Reached through b, the
  // path b/deep/out/outside.json crosses one link that stays inside and then one that leaves, so
  // checking the first link alone would let it pass.
  std::filesystem::create_directory_symlink(folder_.Path(), root_ / "a" / "deep" / "out");
  std::filesystem::create_symlink("a/x.json", root_ / "relative.json");
  std::filesystem::create_symlink(root_ / "missing.json", root_ / "dangling.json");
  // The name looks like a file but the link leads to a directory, so the type of the target
  // decides and not the name.
  std::filesystem::create_symlink(root_ / "a", root_ / "folder.json");
  struct LinkCase {
    const char* path;
    bool found;
  };
  const LinkCase cases[] = {
      {"b/x.json", true},
      {"b/deep/y.json", true},
      {"folder/back/deep/y.json", true},
      {"relative.json", true},
      {"a/deep/out/outside.json", false},
      {"b/deep/out/outside.json", false},
      {"dangling.json", false},
      {"folder.json", false},
  };
  // Both calls are asked about each path, so the test for existence and the open can't drift
  // apart. A found file also has to deliver bytes, not just a stream.
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(module_.CheckFilePath(SplitPath(c.path)), c.found);
    const std::shared_ptr<std::istream> stream = module_.OpenFile(c.path);
    EXPECT_EQ(stream != nullptr, c.found);
    if (stream) {
      EXPECT_FALSE(ReadAll(*stream).empty());
    }
  }
}

// A status query that fails other than with "not found" is an error for the
// existence test and no file for the open.
TEST_F(DirectoryModuleTest, LinkLoopIsAnErrorToTheExistenceTest) {
  // The link names itself, so resolving it never ends at a file and the system gives up with an
  // error. That is different from a dangling link, which counts as not found and gives false in
  // both calls.
  std::filesystem::create_symlink(root_ / "loop.json", root_ / "loop.json");
  EXPECT_THROW(module_.CheckFilePath({"loop.json"}), std::filesystem::filesystem_error);
  EXPECT_EQ(module_.OpenFile("loop.json"), nullptr);
}

// Reading the first stream to its end must not move the second, so the two can't share one file
// position.
TEST_F(DirectoryModuleTest, EachOpenIsAnIndependentStream) {
  auto first = module_.OpenFile("a/x.json");
  auto second = module_.OpenFile("a/x.json");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ReadAll(*first), "{\"x\":1}");
  EXPECT_EQ(ReadAll(*second), "{\"x\":1}");
  EXPECT_EQ(module_.OpenFile("a/missing.json"), nullptr);
}

// What ReadFile gives must be what reading OpenFile's stream gives, for
// every kind of path: plain, linked inside or out, missing, no file at all.
class ReadFileTest : public DirectoryModuleTest {
 protected:
  // Uses OpenFile as the reference for ReadFile. The string starts with old content, so a ReadFile
  // that appends, or that leaves the string alone for an empty file, is caught by the comparison.
  // When nothing is found, the content of the string is left unchecked.
  void ExpectSameAsOpenFile(const std::string& path) {
    SCOPED_TRACE(path);
    const std::shared_ptr<std::istream> stream = module_.OpenFile(path);
    std::string bytes = "left over";
    const bool read = module_.ReadFile(path, bytes);
    EXPECT_EQ(read, stream != nullptr);
    if (stream) {
      EXPECT_EQ(bytes, ReadAll(*stream));
    }
  }
};

TEST_F(ReadFileTest, AnswersAsOpenFileDoes) {
  std::filesystem::create_directories(root_ / "a" / "deep");
  WriteFile(root_ / "a" / "deep" / "y.json", "{\"y\": 2}");
  // An empty file has to give true with no bytes, which keeps it apart from a file that isn't
  // there.
  WriteFile(root_ / "empty.json", "");
  WriteFile(root_ / "big.json", std::string(100000, 'b'));
  std::filesystem::create_directory_symlink(root_ / "a", root_ / "b");
  std::filesystem::create_directory_symlink(folder_.Path(), root_ / "up");
  std::filesystem::create_directory_symlink(folder_.Path(), root_ / "a" / "deep" / "out");
  std::filesystem::create_symlink("a/x.json", root_ / "relative.json");
  std::filesystem::create_symlink(folder_.Path() / "outside.json", root_ / "link.json");
  std::filesystem::create_symlink(root_ / "missing.json", root_ / "dangling.json");
  std::filesystem::create_symlink(root_ / "loop.json", root_ / "loop.json");
  // A pipe without a writer. An ordinary blocking open for reading would wait here forever, so the
  // test finishes only if the pipe is turned down without such an open.
  ASSERT_EQ(mkfifo((root_ / "pipe.json").c_str(), 0600), 0);
  for (const char* path :
       {"a/x.json", "a/deep/y.json", "empty.json", "big.json", "b/x.json", "b/deep/y.json",
        "relative.json", "up/outside.json", "a/deep/out/outside.json", "link.json", "dangling.json",
        "loop.json", "pipe.json", "folder", "a", "a/missing.json", "a/x.json/below",
        "../outside.json", "a/../../outside.json"}) {
    ExpectSameAsOpenFile(path);
  }
  // The comparison above would also pass if both calls were wrong in the same way, so a few
  // answers are pinned to fixed values.
  std::string bytes;
  ASSERT_TRUE(module_.ReadFile("b/x.json", bytes));
  EXPECT_EQ(bytes, "{\"x\":1}");
  EXPECT_FALSE(module_.ReadFile("up/outside.json", bytes));
  EXPECT_FALSE(module_.ReadFile("pipe.json", bytes));
}

// Nothing is remembered between reads: a changed file reads anew, and a
// folder swapped for a link that leaves the root is refused at once.
TEST_F(ReadFileTest, EachReadLooksAgain) {
  std::string bytes;
  ASSERT_TRUE(module_.ReadFile("a/x.json", bytes));
  // The new text has the same length as the old one, 7 bytes, so a check of the size alone would
  // not notice the change.
  WriteFile(root_ / "a" / "x.json", "{\"x\":2}");
  ASSERT_TRUE(module_.ReadFile("a/x.json", bytes));
  EXPECT_EQ(bytes, "{\"x\":2}");

  // Gives the swapped link a target that exists: after the swap a/x.json leads to this file, so
  // the refusal is due to where it lies.
  WriteFile(folder_.Path() / "x.json", "secret");
  std::filesystem::rename(root_ / "a", root_ / "moved");
  std::filesystem::create_directory_symlink(folder_.Path(), root_ / "a");
  EXPECT_FALSE(module_.ReadFile("a/x.json", bytes));
  ExpectSameAsOpenFile("a/x.json");

  // Removes the link itself, not the folder it leads to. The new link of the same name stays
  // inside the root, so the path works again and shows that the earlier refusal was not kept.
  std::filesystem::remove(root_ / "a");
  std::filesystem::create_directory_symlink(root_ / "moved", root_ / "a");
  ASSERT_TRUE(module_.ReadFile("a/x.json", bytes));
  EXPECT_EQ(bytes, "{\"x\":2}");
  std::filesystem::remove(root_ / "moved" / "x.json");
  EXPECT_FALSE(module_.ReadFile("a/x.json", bytes));
}

class ZipModuleTest : public ::testing::Test {
 protected:
  // The archive has the same path for each call, so a test that needs two archives at once has to
  // name the second one itself.
  std::filesystem::path MakeArchive(const test::ZipEntries& entries) {
    const auto path = folder_.Path() / "foo.smod";
    WriteZip(path, entries);
    return path;
  }

  ScratchFolder folder_;
};

// Entries count only below the folder named like the module, with exact case. Foo/y.json and
// top.json are in the archive, yet y.json and top.json are not found in module foo. Entry names
// are not normalized either: a/../a/x.json would come down to an existing entry but is refused.
TEST_F(ZipModuleTest, FindsEntriesBelowTheTopFolderExactly) {
  ZipModule module("foo", MakeArchive({{"foo/manifest.json", "{}"},
                                       {"foo/a/x.json", "[1]"},
                                       {"Foo/y.json", "[2]"},
                                       {"top.json", "[3]"}}));
  EXPECT_TRUE(module.CheckFilePath({"manifest.json"}));
  EXPECT_TRUE(module.CheckFilePath({"a", "x.json"}));
  EXPECT_FALSE(module.CheckFilePath({"y.json"}));
  EXPECT_FALSE(module.CheckFilePath({"top.json"}));
  EXPECT_FALSE(module.CheckFilePath({"A", "x.json"}));
  EXPECT_FALSE(module.CheckFilePath({"a", "..", "a", "x.json"}));
  EXPECT_EQ(module.OpenFile("y.json"), nullptr);
  EXPECT_EQ(module.OpenFile("a/../a/x.json"), nullptr);
}

// Zip archives may list folders as entries whose names end in a slash. Here foo/a/ exists as such
// an entry, and still neither the component a nor the string a/ names a file. Empty components
// would stand for the top folder itself.
TEST_F(ZipModuleTest, FolderEntriesAreNoFiles) {
  ZipModule module("foo", MakeArchive({{"foo/", ""}, {"foo/a/", ""}, {"foo/a/x.json", "[]"}}));
  EXPECT_TRUE(module.CheckFilePath({"a", "x.json"}));
  EXPECT_FALSE(module.CheckFilePath({"a"}));
  EXPECT_FALSE(module.CheckFilePath({}));
  EXPECT_EQ(module.OpenFile("a/"), nullptr);
}

TEST_F(ZipModuleTest, ArchiveWithoutTopFolderFindsNothing) {
  ZipModule module("foo", MakeArchive({{"manifest.json", "{}"}, {"x.json", "[]"}}));
  EXPECT_FALSE(module.CheckFilePath({"manifest.json"}));
  EXPECT_EQ(module.OpenFile("manifest.json"), nullptr);
}

// The module is destroyed at the end of the inner block, before a single byte is read, so the
// streams can't depend on it. The streams first and third are for the same entry, and reading
// third to its end must leave first at its start.
TEST_F(ZipModuleTest, OpenedEntriesAreIndependentAndOutliveTheModule) {
  const std::string big(100000, 'z');
  std::shared_ptr<std::istream> first, second, third;
  {
    ZipModule module("foo", MakeArchive({{"foo/a.txt", "alpha"}, {"foo/big.txt", big}}));
    first = module.OpenFile("a.txt");
    second = module.OpenFile("big.txt");
    third = module.OpenFile("a.txt");
  }
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(ReadAll(*third), "alpha");
  EXPECT_EQ(ReadAll(*second), big);
  EXPECT_EQ(ReadAll(*first), "alpha");
}

TEST_F(ZipModuleTest, ReadFileGivesTheEntryBytes) {
  const std::string big(100000, 'z');
  ZipModule module("foo", MakeArchive({{"foo/a.txt", "alpha"}, {"foo/big.txt", big}}));
  std::string bytes;
  ASSERT_TRUE(module.ReadFile("big.txt", bytes));
  EXPECT_EQ(bytes, big);
  // The string still holds 100000 bytes from the read before. The result has to be exactly the 5
  // new bytes, so ReadFile must replace the content and its length.
  ASSERT_TRUE(module.ReadFile("a.txt", bytes));
  EXPECT_EQ(bytes, "alpha");
  EXPECT_FALSE(module.ReadFile("missing.txt", bytes));
}

// The file begins with the signature of a zip entry but has no usable structure behind it.
// Construction has to fail for it and for a missing file; the type of the exception is left open
// here.
TEST_F(ZipModuleTest, DamagedArchiveFailsAtConstruction) {
  const auto path = folder_.Path() / "bad.smod";
  WriteFile(path, "PK\x03\x04 this is not really a zip archive");
  EXPECT_ANY_THROW(ZipModule("bad", path));
  EXPECT_ANY_THROW(ZipModule("missing", folder_.Path() / "missing.smod"));
}

// POCO reads any file as an archive with no entries: without these checks
// a junk ".smod" only showed as a mod whose manifest is missing.
TEST_F(ZipModuleTest, AnArchiveWithoutEndRecordOrEntriesIsDamaged) {
  // The shortest end record a zip file can have: a 4-byte signature and 18 zero bytes, 22 in
  // total, which declares no entries and no comment. Cutting it to 21 bytes therefore has to read
  // as no end record at all.
  const std::string endRecordOnly = "PK\x05\x06" + std::string(18, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  const Case cases[] = {
      {"empty file", "", "damaged archive: no end record"},
      {"text renamed", "just some text, no archive at all\n", "damaged archive: no end record"},
      {"end record cut short", endRecordOnly.substr(0, 21), "damaged archive: no end record"},
      {"only an end record", endRecordOnly, "damaged archive: no entries"},
      {"junk before an end record", std::string(300, 'j') + endRecordOnly,
       "damaged archive: no entries"},
  };
  const auto path = folder_.Path() / "bad.smod";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, c.bytes);
    // Caught by hand because the message is compared too. An exception of another type is not
    // caught here and fails the test.
    try {
      ZipModule module("bad", path);
      ADD_FAILURE() << "no exception";
    } catch (const Poco::IllegalStateException& error) {
      EXPECT_EQ(error.message(), c.message);
    }
  }
  WriteZip(path, {});
  EXPECT_THROW(ZipModule("bad", path), Poco::IllegalStateException);
  // An end record followed by its longest comment is still found.
  test::ZipEntries entries{{"bad/a.txt", "alpha"}};
  WriteZip(path, entries);
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes = ReadAll(in);
  }
  // In an archive without a comment, the last two bytes of the end record are the comment length.
  // Setting both to 0xff declares 65535 bytes, and exactly that many are appended. The record now
  // starts 22 + 65535 = 65557 bytes before the end, so a search that looks back less far would
  // miss it.
  bytes[bytes.size() - 2] = '\xff';
  bytes[bytes.size() - 1] = '\xff';
  WriteFile(path, bytes + std::string(0xffff, 'c'));
  ZipModule module("bad", path);
  EXPECT_TRUE(module.CheckFilePath({"a.txt"}));
}

}  // namespace
}  // namespace veldrin::res
