#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/lua/script_host/tests/script_host_fixture.h"

namespace veldrin::lua::testing {
namespace {

class ScriptMemoryProfilerTest : public ScriptHostTest {
 protected:
  void SetUp() override {
    ScriptHostTest::SetUp();
    folder_ = std::filesystem::temp_directory_path() /
              ("veldrin_memory_profile_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    ScriptHostTest::TearDown();
    std::filesystem::remove_all(folder_);
  }
  std::string Profile() {
    const std::filesystem::path path = folder_ / "profile.txt";
    host_->WriteMemoryProfile(path.string());
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::filesystem::path folder_;
};

TEST_F(ScriptMemoryProfilerTest, BlocksAreChargedToTheirLuaCallSite) {
  MakeHost({"lua.enable_memory_profiler=true"});
  const std::string script =
      "function make_big()\n"
      "  big = {}\n"
      "  for i = 1, 1000 do big[i] = i end\n"
      "end\n"
      "function make_strings()\n"
      "  strings = {}\n"
      "  for i = 1, 100 do strings[i] = string.rep('x', 100 + i) end\n"
      "end\n";
  ASSERT_EQ(luaL_loadbuffer(L, script.data(), script.size(), "@fixture/sites.lua"), 0);
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
  ASSERT_EQ(Run("make_big() make_strings()"), "");
  const std::string profile = Profile();
  EXPECT_EQ(profile.rfind("Total Memory Tracked", 0), 0u) << profile;
  EXPECT_NE(profile.find("\nTotal Memory Allocated"), std::string::npos);
  // The array grows by resizes of one block, which stays one tracked block.
  const size_t site = profile.find("@fixture/sites.lua:make_big:3 ");
  ASSERT_NE(site, std::string::npos) << profile;
  const std::string line = profile.substr(site, profile.find('\n', site) - site);
  EXPECT_NE(line.find(" : 16.000 KB (1, 16.000 KB ea)"), std::string::npos) << line;
  // string.rep is a C function: its strings belong to the calling line.
  EXPECT_NE(profile.find("@fixture/sites.lua:make_strings:7"), std::string::npos) << profile;

  ASSERT_EQ(Run("big = nil"), "");
  EXPECT_EQ(Profile().find("make_big:3"), std::string::npos);  // released with its last block
  EXPECT_FALSE(MessagesWith(" wrote lua memory profile data to ").empty());
}

TEST_F(ScriptMemoryProfilerTest, ProfilerOffWritesNoProfileAndAnEmptyDump) {
  MakeHost();
  const std::filesystem::path path = folder_ / "profile.txt";
  host_->WriteMemoryProfile(path.string());
  EXPECT_FALSE(std::filesystem::exists(path));
  host_->DumpHeap((folder_ / "lua.test").string());
  std::vector<std::filesystem::path> dumps;
  for (const auto& entry : std::filesystem::directory_iterator(folder_))
    dumps.push_back(entry.path());
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(dumps[0].extension(), ".heap");
  EXPECT_EQ(dumps[0].filename().string().rfind("lua.test_", 0), 0u);
  EXPECT_EQ(std::filesystem::file_size(dumps[0]), 12u);
}

TEST_F(ScriptMemoryProfilerTest, DumpHoldsEveryTrackedBlock) {
  MakeHost({"lua.enable_memory_profiler=true"});
  ASSERT_EQ(Run("keep = string.rep('y', 4000)"), "");
  host_->DumpHeap((folder_ / "lua.server").string());
  std::filesystem::path dump;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) dump = entry.path();
  std::ifstream in(dump, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(bytes[0], 1);                                            // 64-bit
  EXPECT_NE(bytes.find(std::string(4000, 'y')), std::string::npos);  // the block's content
}

TEST_F(ScriptMemoryProfilerTest, CountersIncludeTheScriptsOwn) {
  MakeHost();
  ASSERT_EQ(Run("_host:set_performance_counter('frames', 3, 'game')"), "");
  std::map<std::string, std::pair<double, std::string>> counters;
  host_->ReportPerformanceCounters(
      [&](const std::string& name, double value, const std::string& category) {
        counters[name] = {value, category};
      });
  ASSERT_EQ(counters.size(), 3u);
  EXPECT_GT(counters["lua:alloced_bytes"].first, 0);
  EXPECT_EQ(counters["lua:total_alloced_bytes"].second, "memory");
  EXPECT_EQ(counters["lua:frames"], std::make_pair(3.0, std::string("game")));
}

}  // namespace
}  // namespace veldrin::lua::testing
