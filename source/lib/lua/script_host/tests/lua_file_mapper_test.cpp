/*
 * Checks how LuaFileMapper turns function ranges from a Lua module into answers about single
 * lines, and how it keeps them in a file between mappers. A test sets the global `ranges`, indexes
 * a chunk and then looks at three places: the mapper's answers, the module's call count and the
 * stored runs read back without the mapper. Several tests build a second mapper on the same host
 * to see what the file alone restores. The store lies in the temporary folder and outlives a test,
 * so the fixture deletes it first.
 */
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "core/assert.h"
#include "core/system.h"
#include "core/tests/failed_checks.h"
#include "lib/lua/script_host/lua_file_mapper.h"
#include "lib/lua/script_host/lua_file_mapper_generated.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "lib/lua/script_host/tests/script_host_fixture.h"
#include "resources/resource_manager.h"

namespace veldrin::lua::testing {
namespace {

using res::LuaFileMapper;
using Run3 = std::tuple<std::string, int, int>;

// The content's mapper module, replaced by one that answers the global
// `ranges` and counts its calls.
constexpr const char* kModulePath = "lib/compiler/file_mapper.lua";
// `ranges` is read at call time, so a test may set it before or after the module loads. Running
// this text again sets `calls` back to 0.
constexpr const char* kModule = R"(
  calls = 0
  mapper_module = {
    map_source_function = function(self, text, chunk)
      calls = calls + 1
      last_text, last_chunk = text, chunk
      return ranges
    end
  }
  return mapper_module)";

class LuaFileMapperTest : public ScriptHostTest {
 protected:
  void SetUp() override {
    ScriptHostTest::SetUp();
    std::error_code ignored;
    std::filesystem::remove(Path(), ignored);
    MakeHost();
    InstallFixtureMods(root_);
    // Comes after InstallFixtureMods, whose copy would overwrite a module file already there.
    WriteModFile(root_, "veldrin", kModulePath, kModule);
  }

  static std::filesystem::path Path() {
    return core::System::GetInstance().GetTempDirectory() / "compiled_resources" /
           "lua_file_mapper.fb";
  }

  // Answers 0 when the module has not run yet, since lua_tonumber turns nil into 0. The pop leaves
  // the stack as it was.
  int Calls() {
    lua_getglobal(L, "calls");
    int calls = static_cast<int>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    return calls;
  }

  // The stored runs of one chunk, read straight from the file.
  static std::vector<Run3> StoredRuns(const std::string& chunk) {
    std::ifstream in(Path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The verifier checks the offsets against the buffer's size; GetFileMap itself follows them
    // unchecked.
    flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_TRUE(res::fb::VerifyFileMapBuffer(verifier));
    std::vector<Run3> runs;
    for (const auto* file : *res::fb::GetFileMap(bytes.data())->files()) {
      // The loop goes on after a match, so a chunk stored twice would show doubled runs and fail
      // the comparison.
      if (file->name()->str() != chunk) continue;
      EXPECT_EQ(file->hash()->size(), 64u);
      for (const auto* f : *file->functions())
        runs.emplace_back(f->name()->str(), f->first_line(), f->last_line());
    }
    return runs;
  }

  static void WriteFile(const std::string& bytes) {
    std::filesystem::create_directories(Path().parent_path());
    std::ofstream(Path(), std::ios::binary | std::ios::trunc) << bytes;
  }
};

// Run3 holds a std::string, so names are compared as text and not by pointer.
void ExpectLine(LuaFileMapper& mapper, const char* chunk, int line, Run3 expected) {
  LuaFileMapper::LineInfo info = mapper.MapSourceLine(chunk, line);
  EXPECT_EQ(Run3(info.name, info.first, info.last), expected) << "line " << line;
}

TEST_F(LuaFileMapperTest, SeparateFunctionsAnswerTheirRangesAndGapsTheEmptyName) {
  ASSERT_EQ(Run("ranges = {{'f', 1, 3}, {'g', 5, 6}}"), "");
  LuaFileMapper mapper(*host_);
  mapper.IndexFile("@mod/a.lua", "text a");
  EXPECT_EQ(Calls(), 1);
  EXPECT_EQ(MessagesWith("indexing @mod/a.lua").size(), 1u);
  ExpectLine(mapper, "@mod/a.lua", 2, {"f", 1, 3});
  ExpectLine(mapper, "@mod/a.lua", 4, {"", 0, 4});
  ExpectLine(mapper, "@mod/a.lua", 6, {"g", 5, 6});
  EXPECT_EQ(StoredRuns("@mod/a.lua"), (std::vector<Run3>{{"f", 1, 3}, {"g", 5, 6}}));
  EXPECT_GT(mapper.GetMemorySize(), sizeof(LuaFileMapper));
}

TEST_F(LuaFileMapperTest, NestedFunctionSplitsItsOuterRunAndTheFileRebuildsTheSameTable) {
  ASSERT_EQ(Run("ranges = {{'outer', 1, 10}, {'inner', 3, 5}}"), "");
  {
    // Gone before the second mapper is made, so what that one knows must have come through the
    // file.
    LuaFileMapper mapper(*host_);
    mapper.IndexFile("@mod/b.lua", "text b");
    ExpectLine(mapper, "@mod/b.lua", 4, {"inner", 3, 5});
    ExpectLine(mapper, "@mod/b.lua", 7, {"outer", 1, 10});
  }
  // Stored runs do not overlap: outer's 1 to 10 loses inner's 3 to 5, which leaves 1 to 2 and 6 to
  // 10.
  EXPECT_EQ(StoredRuns("@mod/b.lua"),
            (std::vector<Run3>{{"outer", 1, 2}, {"inner", 3, 5}, {"outer", 6, 10}}));

  // Next run: the unchanged chunk is answered from the file alone.
  LuaFileMapper mapper(*host_);
  mapper.IndexFile("@mod/b.lua", "text b");
  // Still the one call made by the first mapper.
  EXPECT_EQ(Calls(), 1);
  EXPECT_EQ(MessagesWith("indexing @mod/b.lua").size(), 1u);
  ExpectLine(mapper, "@mod/b.lua", 3, {"inner", 3, 5});
  ExpectLine(mapper, "@mod/b.lua", 10, {"outer", 1, 10});

  // An edited chunk is indexed again, its old lines dropped first.
  ASSERT_EQ(Run("ranges = {{'h', 1, 2}}"), "");
  mapper.IndexFile("@mod/b.lua", "text b, edited");
  EXPECT_EQ(Calls(), 2);
  ExpectLine(mapper, "@mod/b.lua", 1, {"h", 1, 2});
  EXPECT_FALSE(mapper.Knows("@mod/b.lua", 7));
  EXPECT_EQ(StoredRuns("@mod/b.lua"), (std::vector<Run3>{{"h", 1, 2}}));
}

TEST_F(LuaFileMapperTest, ModuleReceivesItselfTheTextAndTheChunkName) {
  ASSERT_EQ(Run("ranges = {}"), "");
  LuaFileMapper mapper(*host_);
  mapper.IndexFile("@mod/c.lua", "local x = 1");
  // The comparison runs in Lua, on the globals the module set when it was called.
  EXPECT_EQ(Run("assert(last_text == 'local x = 1' and last_chunk == '@mod/c.lua')"), "");
}

TEST_F(LuaFileMapperTest, AbsentFirstLineInTheFileStartsAtLineZero) {
  // FlatBuffers leaves out a scalar equal to its default, so a first line of 0 is not in the bytes
  // and the reader has to supply it.
  flatbuffers::FlatBufferBuilder builder;
  auto function = res::fb::CreateFunction(builder, builder.CreateString("f"), 0, 2);
  auto file = res::fb::CreateFile(builder, builder.CreateString("@mod/d.lua"),
                                  builder.CreateString("abc"), builder.CreateVector(&function, 1));
  builder.Finish(res::fb::CreateFileMap(builder, builder.CreateVector(&file, 1)));
  WriteFile(
      std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize()));
  LuaFileMapper mapper(*host_);
  // IndexFile was not called, so this answer comes from the stored file.
  ExpectLine(mapper, "@mod/d.lua", 1, {"f", 0, 2});
}

// A well-formed file whose second range claims `last` as its last line.
std::string FileClaimingLine(int last) {
  flatbuffers::FlatBufferBuilder builder;
  const flatbuffers::Offset<res::fb::Function> functions[] = {
      res::fb::CreateFunction(builder, builder.CreateString("g"), 1, 3),
      res::fb::CreateFunction(builder, builder.CreateString("f"), 1, last)};
  auto file = res::fb::CreateFile(builder, builder.CreateString("@mod/e.lua"),
                                  builder.CreateString("abc"), builder.CreateVector(functions, 2));
  builder.Finish(res::fb::CreateFileMap(builder, builder.CreateVector(&file, 1)));
  return std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize());
}

TEST_F(LuaFileMapperTest, DamagedFileCountsAsAbsent) {
  // Indexing a real chunk first yields a good file, whose bytes are then cut in half and whose
  // length sizes another of the bad contents.
  ASSERT_EQ(Run("ranges = {{'f', 1, 3}}"), "");
  { LuaFileMapper(*host_).IndexFile("@mod/e.lua", "text e"); }
  std::ifstream in(Path(), std::ios::binary);
  std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The last: claimed lines that would size the line table at gigabytes,
  // or before any line.
  for (const std::string& bad :
       {good.substr(0, good.size() / 2), std::string("\xff\xff\xff\x7f"),
        std::string(good.size(), '\x41'), FileClaimingLine(INT32_MAX), FileClaimingLine(-1)}) {
    WriteFile(bad);
    // A new mapper for each content, since a mapper made earlier would not show what reading this
    // file does.
    LuaFileMapper mapper(*host_);
    EXPECT_FALSE(mapper.Knows("@mod/e.lua", 1));
  }
  // Refusing a file does not delete it.
  EXPECT_TRUE(std::filesystem::exists(Path()));
}

TEST_F(LuaFileMapperTest, BadModuleResultIsReportedAndKeepsTheNewHash) {
  // `text` is both the indexed source and the label in failures. The texts differ, so each case
  // has a new hash and is not skipped as unchanged.
  struct Case {
    const char* ranges;
    const char* text;
  };
  for (const Case& c : {Case{"ranges = {{'f', 1, 2}, {42, 3, 4}}", "bad name"},
                        Case{"ranges = {{'f', 1, 'x'}}", "bad line"},
                        Case{"ranges = {{'f', 0/0, 2}}", "line not a number"},
                        Case{"ranges = {{'f', 1, 2^40}}", "line past the integers"},
                        Case{"ranges = 7", "not a table"}, Case{"ranges = nil", "raises"}}) {
    ASSERT_EQ(Run(c.ranges), "");
    // The last case swaps the function inside the module's table, so the call itself raises
    // instead of returning a bad value.
    if (std::string(c.text) == "raises") {
      ASSERT_EQ(Run("mapper_module.map_source_function = function() error('mapper broke') end"),
                "");
    }
    LuaFileMapper mapper(*host_);
    // Counts the host's errors and the report lines together, so a report through either one
    // satisfies the check.
    const int before = host_->GetErrorCount() + static_cast<int>(ReportLines().size());
    mapper.IndexFile("@mod/f.lua", c.text);
    EXPECT_GT(static_cast<int>(ReportLines().size()) + host_->GetErrorCount(), before) << c.text;
    // In the first case the good range {'f', 1, 2} precedes the bad one, so one stored run is
    // allowed.
    EXPECT_TRUE(StoredRuns("@mod/f.lua").size() <= 1u) << c.text;
    EXPECT_EQ(Run("return 1"), "");
  }
  // The hash stayed: the same text is not indexed again.
  ASSERT_EQ(Run(kModule), "");
  LuaFileMapper mapper(*host_);
  // The text "raises" is that of the last case, so its hash is already in the file although its
  // indexing failed.
  mapper.IndexFile("@mod/f.lua", "raises");
  EXPECT_EQ(Calls(), 0);
}

TEST_F(LuaFileMapperTest, ALineClaimOutsideAnyScriptIsRefusedBeforeTheTableGrows) {
  struct Case {
    const char* last;
    const char* report;
  };
  // 2^30 still fits an int, unlike the 2^40 of the test above, so here the limit on lines has to
  // refuse it and not the conversion.
  for (const Case& c : {Case{"2^30", "file mapper: last line 1073741824 is past any script"},
                        Case{"-1", "file mapper: last line -1 is before any script"}}) {
    SCOPED_TRACE(c.last);
    ASSERT_EQ(Run(std::string("ranges = {{'g', 1, 3}, {'f', 1, ") + c.last + "}}"), "");
    LuaFileMapper mapper(*host_);
    // The text varies with the case, or the second one would be skipped as already indexed.
    mapper.IndexFile("@mod/f.lua", std::string("lines up to ") + c.last);
    const std::vector<std::string> lines = ReportLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(c.report) != std::string::npos;
    }));
    EXPECT_TRUE(mapper.Knows("@mod/f.lua", 3));
    EXPECT_FALSE(mapper.Knows("@mod/f.lua", 4));
  }
}

TEST_F(LuaFileMapperTest, MissingModuleLeavesEveryIndexingReported) {
  // The fixture has already installed the module, so it is deleted here and the manager is reset
  // to forget it.
  std::filesystem::remove(root_ / "mods" / "veldrin" / kModulePath);
  res::ResourceManager::GetInstance().Reset();
  LuaFileMapper mapper(*host_);
  mapper.IndexFile("@mod/g.lua", "text g");
  EXPECT_FALSE(ReportLines().empty());
  EXPECT_FALSE(mapper.Knows("@mod/g.lua", 0));
  EXPECT_EQ(Run("return 1"), "");
}

// When the assertion handler returns (a debugger, a test hook), a failed
// lookup answers the empty run and reads nothing outside the table.
TEST_F(LuaFileMapperTest, AFailedLookupUnderAReturningHandlerAnswersTheEmptyRun) {
  ASSERT_EQ(Run("ranges = {{'f', 1, 3}}"), "");
  LuaFileMapper mapper(*host_);
  mapper.IndexFile("@mod/h.lua", "text h");
  struct Row {
    const char* chunk;
    int line;
  };
  // The rows are a line before the table, the first line past f's end at 3, one far beyond it, and
  // a chunk that was not indexed.
  for (const Row& row : {Row{"@mod/h.lua", -1}, Row{"@mod/h.lua", 4}, Row{"@mod/h.lua", 1000000},
                         Row{"@mod/never.lua", 0}}) {
    SCOPED_TRACE(std::string(row.chunk) + " line " + std::to_string(row.line));
    // Made anew for each row, so the count of 1 below belongs to that row's lookup alone.
    veldrin::testing::FailedChecks checks;
    ExpectLine(mapper, row.chunk, row.line, Run3("", 0, 0));
    EXPECT_EQ(checks.texts.size(), 1u);
  }
}

TEST_F(LuaFileMapperTest, LookupsOutsideTheTableFailTheirCheck) {
  ASSERT_EQ(Run("ranges = {{'f', 1, 3}}"), "");
  LuaFileMapper mapper(*host_);
  mapper.IndexFile("@mod/h.lua", "text h");
  // No FailedChecks object is alive here, so the failed check takes its normal course, which
  // ExpectCrash expects to be fatal.
  ExpectCrash([&] { mapper.MapSourceLine("@mod/h.lua", -1); });
  ExpectCrash([&] { mapper.MapSourceLine("@mod/h.lua", 4); });
  ExpectCrash([&] { mapper.MapSourceLine("@mod/never.lua", 0); });
  EXPECT_TRUE(mapper.Knows("@mod/h.lua", 3));
  // The profiler's view: unknown lines and chunks are declined, not checked.
  auto source = mapper.AsSourceMapper();
  const char* name = nullptr;
  int first = 0;
  int last = 0;
  EXPECT_TRUE(source("@mod/h.lua", 2, &name, &first, &last));
  EXPECT_STREQ(name, "f");
  EXPECT_EQ(last, 3);
  EXPECT_FALSE(source("@mod/h.lua", 9, &name, &first, &last));
  EXPECT_FALSE(source("@mod/other.lua", 1, &name, &first, &last));
  EXPECT_FALSE(mapper.Knows("@mod/h.lua", 4));
  EXPECT_FALSE(mapper.Knows("@mod/never.lua", 0));
}

}  // namespace
}  // namespace veldrin::lua::testing
