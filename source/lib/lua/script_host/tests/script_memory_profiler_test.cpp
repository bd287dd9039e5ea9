/*
 * Checks the memory profile, the heap dump and the performance counters that a script host
 * reports. The profile tests load chunks under chosen names, so that the expected keys, made of
 * source, function and line, can be written down beforehand, and then search the profile's text
 * for them. The profiler is enabled by a setting given to MakeHost, so it watches the host from
 * its creation. Output goes to a temporary folder that lasts for one test, which lets the dump
 * tests find their file by listing that folder.
 */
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
    // The process id keeps test programs running at the same time apart. Tests within one process
    // share the path, so TearDown must empty it for the next one.
    folder_ = std::filesystem::temp_directory_path() /
              ("veldrin_memory_profile_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    ScriptHostTest::TearDown();
    std::filesystem::remove_all(folder_);
  }
  // Writes a new profile on each call, so two calls show the state before and after a change. If
  // no file was written, the result is an empty string.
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
  // A search backwards from position 0 can match only at the start, so this checks the first words
  // of the profile.
  EXPECT_EQ(profile.rfind("Total Memory Tracked", 0), 0u) << profile;
  EXPECT_NE(profile.find("\nTotal Memory Allocated"), std::string::npos);
  // The array grows by resizes of one block, which stays one tracked block.
  const size_t site = profile.find("@fixture/sites.lua:make_big:3 ");
  ASSERT_NE(site, std::string::npos) << profile;
  const std::string line = profile.substr(site, profile.find('\n', site) - site);
  // 1000 entries grow the array to 1024 slots, the next power of two; at 16 bytes a slot that is
  // 16384 bytes, or 16.000 KB in one block.
  EXPECT_NE(line.find(" : 16.000 KB (1, 16.000 KB ea)"), std::string::npos) << line;
  // string.rep is a C function: its strings belong to the calling line.
  EXPECT_NE(profile.find("@fixture/sites.lua:make_strings:7"), std::string::npos) << profile;

  ASSERT_EQ(Run("big = nil"), "");
  // The test does not collect garbage itself, so this relies on the old table having been
  // collected by the time the profile is written.
  EXPECT_EQ(Profile().find("make_big:3"), std::string::npos);  // released with its last block
  EXPECT_FALSE(MessagesWith(" wrote lua memory profile data to ").empty());
}

// The engine's helpers charge what they allocate to their caller's line,
// labelled with their own; a caller without a name keeps the helper's.
// Lua reports a function's line as of its last instruction that saved it
// (a global read does, a table constructor does not): each helper reads a
// global before it builds its table.
TEST_F(ScriptMemoryProfilerTest, HelpersChargeTheirCallerUnderALabel) {
  MakeHost({"lua.enable_memory_profiler=true"});
  // The order matters: the helpers are defined first, because the last two chunks call them while
  // they load. Nothing defines size, so reading it gives nil, and the table built after it is the
  // allocation being charged.
  const struct {
    const char* source;
    const char* chunk;
  } kChunks[] = {
      {"@veldrin/modules/events.lua",
       "events = {}\n"
       "function events.listen()\n"
       "  local n = size return {n}\n"
       "end\n"},
      {"@veldrin/modules/log.lua",
       "log = {}\n"
       "function log.create_logger()\n"
       "  local n = size return {n}\n"
       "end\n"
       "function log.set_prefix()\n"
       "  local n = size return {n}\n"
       "end\n"},
      {"@veldrin/lib/unclasslib.lua",
       "unclasslib = {}\n"
       "function unclasslib.build()\n"
       "  local n = size return {n}\n"
       "end\n"},
      {"@fixture/user.lua",
       "kept = {}\n"
       "function on_start()\n"
       "  kept.listened = events.listen()\n"
       "  kept.logger = log.create_logger()\n"
       "  kept.prefixed = log.set_prefix()\n"
       "  kept.built = unclasslib.build()\n"
       "end\n"
       "on_start()\n"},
      // The main chunk has no name.
      {"@fixture/top.lua",
       "listened = events.listen()\n"
       "logger = log.create_logger()\n"
       "prefixed = log.set_prefix()\n"
       "built = unclasslib.build()\n"},
  };
  for (const auto& c : kChunks) {
    SCOPED_TRACE(c.source);
    const std::string chunk = c.chunk;
    ASSERT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), c.source), 0);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0) << lua_tostring(L, -1);
  }
  const std::string profile = Profile();
  for (const char* key :
       {"@fixture/user.lua:on_start[listen 3]:3", "@fixture/user.lua:on_start[logger 3]:4",
        "@fixture/user.lua:on_start[set_prefix 6]:5", "@fixture/user.lua:on_start[build 3]:6",
        "@fixture/top.lua:[listen 3]:1", "@fixture/top.lua:create_logger[logger 3]:2",
        "@fixture/top.lua:set_prefix[set_prefix 6]:3", "@fixture/top.lua:build[build 3]:4"}) {
    // The line break before and the space after pin the whole key, so a longer key that contains
    // it does not count.
    EXPECT_NE(profile.find(std::string("\n") + key + " "), std::string::npos) << key << "\n"
                                                                              << profile;
  }
  EXPECT_EQ(profile.find("@veldrin/modules/events.lua:listen:3"), std::string::npos);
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
  // The full name of the dump is not known beforehand, only its beginning and its extension. A
  // single entry also shows again that no profile was written.
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(dumps[0].extension(), ".heap");
  EXPECT_EQ(dumps[0].filename().string().rfind("lua.test_", 0), 0u);
  // With no tracked blocks, these 12 bytes are the whole dump.
  EXPECT_EQ(std::filesystem::file_size(dumps[0]), 12u);
}

TEST_F(ScriptMemoryProfilerTest, DumpHoldsEveryTrackedBlock) {
  MakeHost({"lua.enable_memory_profiler=true"});
  // The global keeps the string alive, so its block is still tracked when the dump is written.
  ASSERT_EQ(Run("keep = string.rep('y', 4000)"), "");
  host_->DumpHeap((folder_ / "lua.server").string());
  std::filesystem::path dump;
  // No profile is written in this test, so the dump is the one entry and the loop's last value is
  // the right one.
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) dump = entry.path();
  std::ifstream in(dump, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Must stop the test on a short file, since the first byte is read next.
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
  // Checked before the lookups below, because operator[] would insert a name that is absent. The
  // profiler is off here, so the byte counters do not depend on it.
  ASSERT_EQ(counters.size(), 3u);
  EXPECT_GT(counters["lua:alloced_bytes"].first, 0);
  EXPECT_EQ(counters["lua:total_alloced_bytes"].second, "memory");
  EXPECT_EQ(counters["lua:frames"], std::make_pair(3.0, std::string("game")));
}

}  // namespace
}  // namespace veldrin::lua::testing
