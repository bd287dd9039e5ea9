/*
 * Tests the CPU profiler from its data structure up to its report files. Samples, taken by hooks
 * or recorded directly from a C function, go into one tree of CpuProfileNode values per Lua
 * thread, where the children of a node are the functions it called. Stopping the profiler either
 * drops the trees or writes them as JSON below profiler_output. That path is relative, as are
 * those of the AI graph and the CPU dumps, so the tests that write files run in a working
 * directory of their own.
 */
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/clock.h"
#include "lib/lua/script_host/cpu_profile_node.h"
#include "lib/lua/script_host/tests/script_host_fixture.h"

namespace veldrin::lua::testing {
namespace {

using Method = ScriptHost::CpuProfilerMethod;

std::string Json(const CpuProfileNode& node) {
  std::ostringstream out;
  node.WriteJson(out);
  return out.str();
}

// A tree of one function sampled `samples` times on line 4 below `outer`.
CpuProfileNode SampledTree(int samples) {
  CpuProfileNode root = CpuProfileNode::MakeRoot();
  for (int i = 0; i < samples; ++i) {
    CpuProfileNode& outer = root.FindOrAddChild("@mod/p.lua", 1);
    outer.AddLine(0, 9);
    outer.FindOrAddChild("@mod/p.lua", 3).AddLine(2, 4);
  }
  return root;
}

TEST(CpuProfileNode, SamplesCountCallsAndFoldingAddsOneCallPerMerge) {
  CpuProfileNode window = SampledTree(50);
  // Despite its name, callers leads downwards: the root holds outer, and outer holds inner.
  const CpuProfileNode& inner = window.callers[0].callers[0];
  EXPECT_EQ(inner.callCount, 50u);
  EXPECT_EQ(inner.selfTime, 100);
  ASSERT_EQ(inner.lines.size(), 1u);
  EXPECT_EQ(inner.lines[0].count, 50);

  CpuProfileNode totals = CpuProfileNode::MakeRoot();
  totals.Merge(window);
  const CpuProfileNode& folded = totals.callers[0].callers[0];
  // Merging keeps times and line counts but turns the 50 samples into a single call, so callCount
  // in the totals says how many windows the function appeared in. The second merge below makes it
  // 2 calls and a self time of 200.
  EXPECT_EQ(folded.callCount, 1u);
  EXPECT_EQ(folded.selfTime, 100);
  EXPECT_EQ(folded.lines[0].count, 50);
  totals.Merge(window);
  EXPECT_EQ(totals.callers[0].callers[0].callCount, 2u);
  EXPECT_EQ(totals.callers[0].callers[0].selfTime, 200);

  // A node without lines brings no self time along.
  CpuProfileNode bare = CpuProfileNode::MakeRoot();
  // The time is set directly, without AddLine, so no line accounts for it and the 40 does not
  // reach the totals.
  bare.FindOrAddChild("@mod/q.lua", 2).selfTime = 40;
  totals.Merge(bare);
  EXPECT_EQ(totals.callers.back().selfTime, 0);
}

TEST(CpuProfileNode, RootJsonLayout) {
  CpuProfileNode root = CpuProfileNode::MakeRoot();
  root.ResolveNames(nullptr);
  EXPECT_EQ(Json(root),
            "{\n"
            "   \"file\":        \"top\",\n"
            "   \"function\":    \"top\",\n"
            "   \"lineStart\":   0,\n"
            "   \"lineEnd\":     0,\n"
            "   \"selfTime\":    0,\n"
            "   \"callCount\":   1,\n"
            "   \"lines\": [\n"
            "],\n"
            "   \"callers\": [\n"
            "]\n"
            "}\n");
  CpuProfileNode tree = SampledTree(1);
  // A second line entry, to check the comma between two entries and its absence after the last.
  tree.callers[0].AddLine(0, 10);
  const std::string json = Json(tree);
  EXPECT_NE(json.find("   \"lines\": [\n{\n   \"line\": 9,\n   \"count\": 1\n},\n{\n"
                      "   \"line\": 10,\n   \"count\": 1\n}\n],\n"),
            std::string::npos);
  // A node ends its own text with a newline and the list adds another before its bracket, hence
  // the empty line.
  EXPECT_NE(json.find("}\n\n]\n}\n"), std::string::npos);  // after the last child
}

TEST(CpuProfileNode, UnknownFunctionsAreNamedLikeMainChunks) {
  CpuProfileNode root = SampledTree(1);
  root.callers[0].FindOrAddChild("@mod/main.lua", 0);
  root.ResolveNames([](const char*, int line, const char** name, int* first, int* last) {
    if (line != 3) return false;
    *name = "inner";
    *first = 3;
    *last = 5;
    return true;
  });
  const CpuProfileNode& outer = root.callers[0];
  EXPECT_STREQ(outer.function, "@mod/p.lua");
  EXPECT_EQ(outer.lineStart, 0);
  EXPECT_STREQ(outer.callers[0].function, "inner");
  EXPECT_EQ(outer.callers[0].lineEnd, 5);
  EXPECT_STREQ(outer.callers[1].function, "@mod/main.lua");
  EXPECT_STREQ(root.function, "top");
}

class CpuProfilerTest : public ScriptHostTest {
 protected:
  // Loads the code under a fixed chunk name, so that the nodes carry @mod/p.lua as their file.
  // Returns an empty string on success and otherwise the message of the failed load or call.
  std::string RunChunk(const std::string& code) {
    if (luaL_loadbuffer(L, code.data(), code.size(), "@mod/p.lua") != 0 ||
        lua_pcall(L, 0, 0, 0) != 0) {
      // The text is copied before the pop, because Lua may collect the string once it is off the
      // stack.
      std::string error = lua_tostring(L, -1);
      lua_pop(L, 1);
      return error;
    }
    return "";
  }
  // Finds the tree of the main Lua state in the profile, which is keyed by thread. Null means that
  // the thread has no tree, as before its first sample or after a stop.
  const CpuProfileNode* MainTree() {
    auto it = host_->GetCpuProfile().find(L);
    return it == host_->GetCpuProfile().end() ? nullptr : &it->second;
  }
};

TEST_F(CpuProfilerTest, StartChoosesTheMethodOnceAndKeepsItWhileRunning) {
  struct Case {
    const char* setting;
    Method expected;
  };
  // The setting must match exactly: the capitalised spelling falls back to Sampling just as no
  // setting does.
  for (const Case& c :
       {Case{"", Method::Sampling},
        Case{"lua.cpu_profiler_method=Time_Accumulation", Method::Sampling},
        Case{"lua.cpu_profiler_method=time_accumulation", Method::TimeAccumulation}}) {
    host_.reset();
    MakeHost(*c.setting ? std::vector<std::string>{c.setting} : std::vector<std::string>{});
    // FromConfig leaves the choice of method to the setting, and the sampling time of -1 is
    // replaced by the default of 1.
    host_->StartCpuProfiling(static_cast<int>(Method::FromConfig), -1, 999999999);
    EXPECT_EQ(host_->GetCpuProfilerMethod(), c.expected) << c.setting;
    EXPECT_EQ(host_->GetInstructionSamplingTime(), 1);
    // A start while the profiler runs changes nothing: the method, the sampling time and the
    // maximum length stay as first given, so the 5 is ignored. Only the time accumulation case can
    // show that the method is kept, as the others run Sampling already.
    host_->StartCpuProfiling(static_cast<int>(Method::Sampling), 7, 5);
    EXPECT_EQ(host_->GetCpuProfilerMethod(), c.expected);
    EXPECT_EQ(host_->GetMaxProfileLength(), 999999999);
    host_->StopCpuProfiling(false);
    EXPECT_FALSE(host_->IsCpuProfilerRunning());
  }
  host_.reset();
  MakeHost({"lua.profiler_instruction_sampling_time=4"});
  // Zero also counts as no sampling time given, so the configured 4 applies.
  host_->StartCpuProfiling(static_cast<int>(Method::Sampling), 0, 999999999);
  EXPECT_EQ(host_->GetInstructionSamplingTime(), 4);
}

TEST_F(CpuProfilerTest, HooksSampleTheRunningLuaFunctions) {
  for (Method method : {Method::TimeAccumulation, Method::Sampling}) {
    host_.reset();
    MakeHost();
    host_->StartCpuProfiling(static_cast<int>(method), 1, 999999999);
    const uint32_t start = perfmon::GetCurrentTime();
    ASSERT_EQ(RunChunk("local function spin()\n"
                       "  local x = 0\n"
                       "  for i = 1, 200000 do x = x + i end\n"
                       "  return x\n"
                       "end\n"
                       "local t0 = os.clock()\n"
                       "while os.clock() - t0 < 0.03 do spin() end\n"),
              "");
    // Makes sure that the chunk ran long enough for the hooks to have had their chance before the
    // tree is judged.
    ASSERT_GE(perfmon::GetCurrentTime() - start, 20u);
    const CpuProfileNode* tree = MainTree();
    ASSERT_NE(tree, nullptr);
    EXPECT_GT(host_->GetCpuSampleCount(), 0);
    ASSERT_FALSE(tree->callers.empty());
    const CpuProfileNode& chunk = tree->callers[0];
    EXPECT_STREQ(chunk.file, "@mod/p.lua");
    EXPECT_EQ(chunk.definedLine, 0);
    // Samples may also land elsewhere, so it is enough that one child is spin with time of its
    // own.
    bool spinSampled = false;
    for (const CpuProfileNode& child : chunk.callers)
      spinSampled = spinSampled || (child.definedLine == 1 && child.selfTime > 0);
    EXPECT_TRUE(spinSampled);
    host_->StopCpuProfiling(false);
    // Stopping without a report also discards the trees.
    EXPECT_EQ(MainTree(), nullptr);
    EXPECT_FALSE(MessagesWith("samples per second").empty());
  }
}

// Takes a sample while a C function is the running one, with a time of 7 that must not show up as
// self time in any Lua function.
int SampleFromC(lua_State* L) {
  ScriptHost::GetScriptHost(L)->RecordCpuSample(L, nullptr, 7);
  return 0;
}

TEST_F(CpuProfilerTest, SampleInsideACFunctionAddsNoSelfTime) {
  MakeHost();
  lua_register(L, "sample", &SampleFromC);
  ASSERT_EQ(RunChunk("local function f()\n  sample()\nend\nf()\n"), "");
  const CpuProfileNode* tree = MainTree();
  ASSERT_NE(tree, nullptr);
  const CpuProfileNode& f = tree->callers.at(0).callers.at(0);
  EXPECT_EQ(f.definedLine, 1);
  EXPECT_EQ(f.selfTime, 0);
  ASSERT_EQ(f.lines.size(), 1u);
  EXPECT_EQ(f.lines[0].line, 2);
  EXPECT_TRUE(f.callers.empty());
}

// Runs each test in an empty working directory, because the reports are written to relative paths.
class CpuReportTest : public CpuProfilerTest {
 protected:
  void SetUp() override {
    CpuProfilerTest::SetUp();
    previous_ = std::filesystem::current_path();
    // The process id keeps test processes that run at the same time out of each other's folder.
    folder_ = std::filesystem::temp_directory_path() / ("cpu_report_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    std::filesystem::current_path(folder_);
  }
  void TearDown() override {
    // The process must leave the folder before it is deleted, or its working directory would no
    // longer exist.
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
    CpuProfilerTest::TearDown();
  }
  // Collects the report files at any depth. A missing profiler_output directory simply means that
  // nothing was written.
  std::vector<std::filesystem::path> Reports() {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::exists("profiler_output")) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator("profiler_output"))
      if (entry.is_regular_file()) files.push_back(entry.path());
    return files;
  }
  std::filesystem::path previous_;
  std::filesystem::path folder_;
};

TEST_F(CpuReportTest, WindowAndLongFramesAreWrittenPerThread) {
  MakeHost();
  lua_register(L, "sample", &SampleFromC);
  // No Lua code runs on this thread, so its name must not lead to a file: both reports below have
  // to contain f, which ran on L alone.
  host_->SetThreadName(host_->GetCallbackThread(), "unused");
  host_->StartCpuProfiling(static_cast<int>(Method::Sampling), 1, 999999999);
  ASSERT_EQ(RunChunk("local function f()\n  sample()\nend\nf()\n"), "");
  host_->ClearCpuProfile(true);
  ASSERT_EQ(RunChunk("local function f()\n  sample()\nend\nf()\n"), "");
  // The mapper is set after both runs and still takes effect, so names are looked up when the
  // reports are written, not when samples are taken.
  host_->SetSourceMapper([](const char*, int, const char** name, int* first, int* last) {
    *name = "f";
    *first = 1;
    *last = 3;
    return true;
  });
  host_->StopCpuProfiling(true);
  std::vector<std::filesystem::path> files = Reports();
  ASSERT_EQ(files.size(), 2u);
  // Directory iteration has no fixed order, and the check of files[0] needs one.
  std::sort(files.begin(), files.end());
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.filename().string());
  EXPECT_NE(std::find(names.begin(), names.end(), "main_thread.json"), names.end());
  // Searching backwards from position 0 can only match at the start, so a result of 0 means that
  // the name begins with long_.
  EXPECT_EQ(files[0].parent_path().filename().string().rfind("long_", 0), 0u);
  for (const auto& file : files) {
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.rfind("{\n   \"file\":        \"top\",\n   \"function\":    \"top\",", 0), 0u);
    EXPECT_NE(text.find("\"function\":    \"f\""), std::string::npos);
    // The mapper would answer f for anything it is asked, so this name shows that the main chunk
    // is named after its file without it.
    EXPECT_NE(text.find("\"function\":    \"@mod/p.lua\""), std::string::npos);
  }
}

TEST_F(CpuReportTest, FullWindowStopsAndWritesFromInsideTheHook) {
  MakeHost();
  // The last argument limits the window to 5, which the loop of 0.03 seconds exceeds. Nothing in
  // the test stops the profiler, so the stop and the report must come from a hook while the chunk
  // is still running.
  host_->StartCpuProfiling(static_cast<int>(Method::TimeAccumulation), 1, 5);
  ASSERT_EQ(RunChunk("local t0 = os.clock()\n"
                     "while os.clock() - t0 < 0.03 do end\n"),
            "");
  EXPECT_FALSE(host_->IsCpuProfilerRunning());
  EXPECT_FALSE(Reports().empty());
}

TEST_F(CpuReportTest, AiGraphIsWrittenOnlyFromAString) {
  MakeHost();
  auto read = [] {
    std::ifstream in("ai.dot", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  ASSERT_EQ(Run("_host:report_ai_graph('digraph { a -> b }\\n')"), "");
  EXPECT_EQ(read(), "digraph { a -> b }\n");
  // A table raises a Lua error, but the file has been opened by then, so it exists afterwards with
  // its former text gone. CPU dumps work the other way round and convert their value first.
  EXPECT_NE(Run("_host:report_ai_graph({})"), "");
  EXPECT_TRUE(std::filesystem::exists("ai.dot"));
  EXPECT_EQ(read(), "");
  EXPECT_EQ(Run("return 1"), "");
}

TEST_F(CpuProfilerTest, ThreadsRegisteredWhileRunningAreHookedUntilTheStop) {
  MakeHost();
  host_->StartCpuProfiling(static_cast<int>(Method::TimeAccumulation), 1, 999999999);
  // The new thread stays on the stack of L until the pop at the end, which keeps it from being
  // collected while its hook is inspected.
  lua_State* thread = lua_newthread(L);
  host_->RegisterThread(thread);
  EXPECT_EQ(lua_gethookmask(thread), LUA_MASKCOUNT);
  EXPECT_EQ(lua_gethookmask(L), LUA_MASKCOUNT);
  host_->StopCpuProfiling(false);
  EXPECT_EQ(lua_gethookmask(thread), 0);
  EXPECT_EQ(lua_gethook(L), nullptr);
  lua_pop(L, 1);
}

TEST_F(CpuReportTest, CpuDumpsAreWrittenOnlyUnderPlainFileNames) {
  MakeHost();
  ASSERT_EQ(Run("_host:report_cpu_dump({frames = {1, 2}}, 'dump')"), "");
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    written.push_back(entry.path().filename().string());
  // Of the two files, the one with the varying suffix sorts before dump_latest.json.
  std::sort(written.begin(), written.end());
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].rfind("dump_", 0), 0u);
  EXPECT_EQ(written[1], "dump_latest.json");
  std::ifstream in("dump_latest.json");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{\n\t\"frames\" : [\n\t\t1,\n\t\t2\n\t]\n}");

  // With this directory in place, sub/dump would be a path that can be written, so only the check
  // of the name can stop it.
  std::filesystem::create_directories("sub");
  // Separators of both kinds, an empty name and two dots anywhere in the name are refused, even in
  // a..b, which leads to no other folder.
  for (const char* name : {"sub/dump", "../dump", "/tmp/dump", "", "..", "a..b", "sub\\dump"}) {
    // Long brackets keep the backslash literal, where a quoted Lua string would read it as the
    // start of an escape.
    const std::string chunk = std::string("_host:report_cpu_dump({1}, [==[") + name + "]==])";
    // A refused name is logged but raises no Lua error.
    EXPECT_EQ(Run(chunk), "") << name;
    EXPECT_EQ(MessagesWith(std::string("report_cpu_dump refuses the name \"") + name + "\"").size(),
              1u)
        << name;
  }
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_)) {
    files += entry.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(files, 2u);
  EXPECT_FALSE(std::filesystem::exists("/tmp/dump_latest.json"));
  EXPECT_FALSE(std::filesystem::exists(folder_.parent_path() / "dump_latest.json"));

  // The value converts before any file is opened.
  EXPECT_NE(Run("_host:report_cpu_dump('not a document', 'other')"), "");
  EXPECT_FALSE(std::filesystem::exists("other_latest.json"));
}

TEST_F(CpuProfilerTest, CollectedCoroutinesLeaveTheProfiler) {
  MakeHost();
  ASSERT_EQ(Run("local co = coroutine.create(function() coroutine.yield() end)\n"
                "_veldrin.register_thread(co)\n"
                "coroutine.resume(co)"),
            "");
  // The coroutine is the third registered thread. Its local went away with the chunk, and being
  // registered does not keep it alive, so the collection below takes it.
  EXPECT_EQ(host_->GetRegisteredThreads().size(), 3u);
  host_->StartCpuProfiling(static_cast<int>(Method::TimeAccumulation), 1, 999999999);
  host_->FullGC();
  // The suspended coroutine with its hook is gone; nothing touches it again.
  EXPECT_EQ(host_->GetRegisteredThreads().size(), 2u);
  // New coroutines may be given the freed memory, so a pointer left behind in the profiler would
  // be likely to show in the stops and starts that follow.
  ASSERT_EQ(Run("for i = 1, 200 do local t = coroutine.create(function() end) end"), "");
  host_->StopCpuProfiling(false);
  host_->StartCpuProfiling(static_cast<int>(Method::TimeAccumulation), 1, 999999999);
  host_->StopCpuProfiling(false);
  for (lua_State* thread : host_->GetRegisteredThreads()) EXPECT_EQ(lua_gethookmask(thread), 0);
}

}  // namespace
}  // namespace veldrin::lua::testing
