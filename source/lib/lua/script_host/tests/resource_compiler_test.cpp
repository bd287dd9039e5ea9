/*
 * Tests ResourceCompiler directly, then through the shared ScriptLoader and resource manager, and
 * last through a host's CPU report. A script passes from its text into the caller's Lua state, and
 * with the profiler enabled its functions are also indexed for line lookups. Tests call Start
 * first, because the host's settings decide whether a mapper exists. The loader keeps its compiler
 * across tests in one process, so tests that depend on how that compiler starts skip themselves
 * when it is already there.
 */
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <luabind/luabind.hpp>

#include "core/system.h"
#include "core/tests/category_level.h"
#include "lib/lua/script_host/lua_file_mapper.h"
#include "lib/lua/script_host/resource_compiler.h"
#include "lib/lua/script_host/script_loader.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "lib/lua/script_host/tests/script_host_fixture.h"
#include "resources/exception.h"
#include "resources/resource_manager.h"

namespace veldrin::lua::testing {
namespace {

using res::ResourceCompiler;

class ResourceCompilerTest : public ScriptHostTest {
 protected:
  // The old store is removed before any compiler is made, so no index from an earlier test can
  // answer. The mods go in after MakeHost, since the configuration must already point at the root.
  void Start(std::vector<std::string> settings = {}) {
    std::error_code ignored;
    std::filesystem::remove_all(CompiledResources(), ignored);
    MakeHost(std::move(settings));
    InstallFixtureMods(root_);
  }

  static std::filesystem::path CompiledResources() {
    return core::System::GetInstance().GetTempDirectory() / "compiled_resources";
  }

  // The error text of a load that must fail.
  std::string LoadError(ResourceCompiler& compiler, const std::string& path,
                        const std::string& text) {
    // Only std::logic_error counts as a failed load; another exception type passes through and
    // fails the test. The text "(loaded)" stands for a load that did not throw.
    try {
      compiler.LoadScript(L, path, text);
    } catch (const std::logic_error& error) {
      return error.what();
    }
    return "(loaded)";
  }

  // A figure of 0 tells callers that the loader has no compiler yet. A report without the entry
  // also gives 0, but marks the test as failed.
  static size_t CompilerFigure() {
    res::MemoryReport report;
    res::ResourceManager::GetInstance().ComputeMemoryUsage(report);
    for (const auto& [name, values] : report) {
      if (std::strcmp(name, "res_manager_compiler") == 0) return values.at(0);
    }
    ADD_FAILURE() << "no compiler figure";
    return 0;
  }
};

TEST_F(ResourceCompilerTest, ChunkRunsInTheCallersStateUnderItsPath) {
  Start();
  ResourceCompiler compiler;
  lua_pushinteger(L, 42);  // the caller's own value stays where it is
  const int top = lua_gettop(L);

  const std::string source =
      "runs = (runs or 0) + 1 return { source = debug.getinfo(1, 'S').source }";
  luabind::object result = compiler.LoadScript(L, "m/a.lua", source);
  EXPECT_EQ(luabind::object_cast<std::string>(result["source"]), "@m/a.lua");
  // The same path and text run again instead of being answered from a cache, so `runs` reaches 2.
  compiler.LoadScript(L, "m/a.lua", source);
  EXPECT_EQ(luabind::object_cast<int>(luabind::globals(L)["runs"]), 2);

  // A chunk without a return value gives nil, and one with several gives only its first: 1, 2, 3
  // becomes 1.
  EXPECT_EQ(luabind::type(compiler.LoadScript(L, "m/none.lua", "local x = 1")), LUA_TNIL);
  EXPECT_EQ(luabind::object_cast<int>(compiler.LoadScript(L, "m/many.lua", "return 1, 2, 3")), 3);
  EXPECT_EQ(lua_gettop(L), top);

  EXPECT_EQ(LoadError(compiler, "m/syntax.lua", "local = 1"),
            "Error loading \"m/syntax.lua\": m/syntax.lua:1: '<name>' expected near '='");
  EXPECT_EQ(LoadError(compiler, "m/run.lua", "\nerror('broke')"),
            "Error loading \"m/run.lua\": m/run.lua:2: broke");
  EXPECT_EQ(LoadError(compiler, "m/table.lua", "\n\nerror({})"),
            "Error loading \"m/table.lua\": m/table.lua:3: (error object is a table value)");
  // The addition keeps f() from being a tail call. A plain "return f()" would reuse its frame and
  // never overflow.
  EXPECT_EQ(LoadError(compiler, "m/deep.lua", "local function f() return 1 + f() end f()"),
            "Error loading \"m/deep.lua\": m/deep.lua:1: stack overflow");
  // The failed loads also leave the stack balanced, with the caller's 42 still on top.
  EXPECT_EQ(lua_gettop(L), top);
  EXPECT_EQ(lua_tointeger(L, top), 42);
}

TEST_F(ResourceCompilerTest, WithoutTheProfilerThereIsNoMapper) {
  Start();
  ResourceCompiler compiler;
  compiler.Initialize();
  ASSERT_NE(compiler.GetScriptHost(), nullptr);
  EXPECT_EQ(compiler.GetScriptHost()->GetName(), "compiler");
  lua_State* C = compiler.GetScriptHost()->GetInterpreter();
  // Read from the compiler's own state, not from L, where the test's scripts run.
  EXPECT_EQ(luabind::object_cast<int>(luabind::globals(C)["env_loads"]), 1);
  EXPECT_EQ(compiler.GetFileMapper(), nullptr);

  compiler.LoadScript(L, "fixture/profiled.lua", "return 1");
  // Start removed the folder, so its absence means that this load stored nothing.
  EXPECT_FALSE(std::filesystem::exists(CompiledResources()));
  res::SourceLineInfo info{};
  // Without a mapper FindSourceLine declines, while MapSourceLine treats the same question as a
  // failed check.
  EXPECT_FALSE(compiler.FindSourceLine("@fixture/profiled.lua", 1, &info));
  ExpectCrash([&] { compiler.MapSourceLine("@fixture/profiled.lua", 1); });
  // Exactly the object's own size, as there is no mapper to add to it; with the profiler the
  // figure is larger.
  EXPECT_EQ(compiler.GetMemorySize(), sizeof(ResourceCompiler));
}

TEST_F(ResourceCompilerTest, WithTheProfilerEveryLoadedScriptIsIndexedOnce) {
  Start({"lua.enable_cpu_profiler=true"});
  ResourceCompiler compiler;
  compiler.Initialize();
  ASSERT_NE(compiler.GetFileMapper(), nullptr);

  // The fixture's own text, so the line numbers below are those of its file.
  std::ifstream file(root_ / "mods" / "fixture" / "profiled.lua", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(text.empty());
  compiler.LoadScript(L, "fixture/profiled.lua", text);
  // The second load has the same text, so the single message below shows that it was not indexed
  // again.
  compiler.LoadScript(L, "fixture/profiled.lua", text);
  EXPECT_EQ(MessagesWith("indexing @fixture/profiled.lua").size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(compiler.GetFileMapper()->GetPath()));

  const res::SourceLineInfo inner = compiler.MapSourceLine("@fixture/profiled.lua", 5);
  EXPECT_STREQ(inner.name, "inner");
  EXPECT_EQ(inner.first, 4);
  EXPECT_EQ(inner.last, 6);
  res::SourceLineInfo outer{};
  ASSERT_TRUE(compiler.FindSourceLine("@fixture/profiled.lua", 7, &outer));
  EXPECT_STREQ(outer.name, "profiled.outer");
  EXPECT_EQ(outer.first, 3);
  EXPECT_EQ(outer.last, 8);
  EXPECT_FALSE(compiler.FindSourceLine("@fixture/profiled.lua", 99, &outer));
  EXPECT_GT(compiler.GetMemorySize(), sizeof(ResourceCompiler));

  // A failed load is never indexed.
  EXPECT_THROW(compiler.LoadScript(L, "fixture/broken.lua", "function f("), std::logic_error);
  EXPECT_TRUE(MessagesWith("indexing @fixture/broken.lua").empty());
}

TEST_F(ResourceCompilerTest, ManagerOpensTheScriptAndTheLoaderMakesItsCompilerOnce) {
  Start();
  // Raises the category's level for this test so that the "loading script" messages counted below
  // are logged.
  veldrin::testing::ScopedCategoryLevel level(log::categories.lua.code, 5);
  ScriptLoader& loader = ScriptLoader::GetInstance();
  luabind::object greeting = loader.LoadScript(L, "fixture/greeting.lua");
  EXPECT_EQ(luabind::object_cast<std::string>(greeting["text"]), "hello");
  EXPECT_EQ(MessagesWith("loading script fixture/greeting.lua").size(), 1u);
  EXPECT_GT(CompilerFigure(), 0u);

  EXPECT_THROW(loader.LoadScript(L, "fixture/missing.lua"), res::InvalidFilePath);
  // The message appears for the missing script too, so it is logged before the file is found to be
  // absent.
  EXPECT_EQ(MessagesWith("loading script fixture/missing.lua").size(), 1u);
  // The compiler's own start-up ran once, in the first load.
  EXPECT_LE(MessagesWith("loading script veldrin/lib/env.lua").size(), 1u);
  loader.LoadScript(L, "fixture/greeting.lua");
  EXPECT_EQ(luabind::object_cast<int>(luabind::globals(L)["greeting_runs"]), 2);
}

// The mapper's own module loads while the loader's compiler starts, before
// the mapper exists; it is indexed all the same. Needs the loader's compiler
// to be made in this test, with the profiler.
TEST_F(ResourceCompilerTest, ScriptsLoadedWhileTheCompilerStartsAreIndexed) {
  Start({"lua.enable_cpu_profiler=true"});
  ScriptLoader& loader = ScriptLoader::GetInstance();
  // The loader's compiler cannot be made a second time in this process, so the start-up under test
  // would not happen.
  if (CompilerFigure() != 0) GTEST_SKIP() << "the loader's compiler was made by an earlier test";
  // Any script would do: the first load makes the compiler start, and that start loads the mapper
  // module checked below.
  loader.LoadScript(L, "fixture/greeting.lua");
  res::SourceLineInfo info{};
  ASSERT_TRUE(loader.FindSourceLine("@veldrin/lib/compiler/file_mapper.lua", 10, &info));
  EXPECT_STREQ(info.name, "file_mapper:map_source_function");
  EXPECT_EQ(MessagesWith("indexing @veldrin/lib/compiler/file_mapper.lua").size(), 1u);
}

// The host's CPU report names functions through the compiler's mapper.
// Needs the loader's compiler to be made in this test, with the profiler.
TEST_F(ResourceCompilerTest, HostsResolveLinesThroughTheLoadersCompiler) {
  Start({"lua.enable_cpu_profiler=true"});
  ScriptLoader& loader = ScriptLoader::GetInstance();
  res::SourceLineInfo info{};
  if (CompilerFigure() != 0) GTEST_SKIP() << "the loader's compiler was made by an earlier test";
  // Require goes through the loader, so the lookup that follows already finds the module indexed.
  host_->Require("fixture.profiled");
  ASSERT_TRUE(loader.FindSourceLine("@fixture/profiled.lua", 5, &info));
  EXPECT_STREQ(info.name, "inner");
  EXPECT_STREQ(loader.MapSourceLine("@fixture/profiled.lua", 3).name, "profiled.outer");
  // This script was not loaded here and Start cleared the store, so its lines are unknown.
  EXPECT_FALSE(loader.FindSourceLine("@fixture/greeting.lua", 1, &info));

  // The host's report takes the names from there.
  const std::filesystem::path previous = std::filesystem::current_path();
  // The report is written below the relative folder "profiler_output", so the working directory
  // moves to the test's root until the report has been read.
  std::filesystem::current_path(root_);
  // Made a global so that the chunk run below can call it.
  luabind::globals(L)["profiled"] = host_->Require("fixture.profiled");
  host_->StartCpuProfiling(static_cast<int>(ScriptHost::CpuProfilerMethod::TimeAccumulation), 0,
                           999999999);
  ASSERT_EQ(Run("for i = 1, 100000 do profiled.outer() end"), "");
  host_->StopCpuProfiling(true);
  std::string report;
  for (const auto& entry : std::filesystem::recursive_directory_iterator("profiler_output")) {
    if (entry.path().filename() == "main_thread.json") report = ReadFile(entry.path());
  }
  std::filesystem::current_path(previous);
  // The match includes the spaces after the colon, so a change in the report's layout fails here
  // as well.
  EXPECT_NE(report.find("\"function\":    \"profiled.outer\""), std::string::npos) << report;
}

}  // namespace
}  // namespace veldrin::lua::testing
