#include "lib/lua/script_host/script_loader.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <luabind/luabind.hpp>

#include "lib/lua/script_host/tests/fixture_mods.h"
#include "lib/lua/script_host/tests/script_host_fixture.h"
#include "resources/resource_manager.h"

namespace veldrin::lua::testing {
namespace {

const char kRefused[] = "cannot suspend while loading script \"fixture/suspends.lua\"";

// load_script(path): the loader run on the caller's own state, as a binding
// of native code would do it; failures become Lua errors.
int LoadScriptHere(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  std::string failure;
  try {
    const int top = lua_gettop(L);
    luabind::object result = ScriptLoader::GetInstance().LoadScript(L, path);
    // Frees the thread the chunk ran on, if it had one: the result must not
    // depend on it.
    lua_gc(L, LUA_GCCOLLECT, 0);
    if (lua_gettop(L) == top) {
      result.push(L);
      return 1;
    }
    failure = "the caller's stack changed";
  } catch (const std::exception& error) {
    failure = error.what();
  }
  lua_pushlstring(L, failure.data(), failure.size());
  return lua_error(L);
}

// probe_resources(): asks for a resource from another thread while a script
// runs and tells whether the answer came. A manager that the loading thread
// kept locked would make it wait.
struct Probe {
  std::thread thread;
  std::promise<void> answered;
};

int ProbeResources(lua_State* L) {
  auto* probe = static_cast<Probe*>(lua_touserdata(L, lua_upvalueindex(1)));
  std::future<void> answer = probe->answered.get_future();
  probe->thread = std::thread([probe] {
    try {
      res::ResourceManager::GetInstance().GetScriptPath("fixture/greeting.lua");
    } catch (const std::exception&) {
    }
    probe->answered.set_value();
  });
  lua_pushboolean(L, answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
  return 1;
}

class ScriptLoaderTest : public ScriptHostTest {
 protected:
  void TearDown() override {
    if (probe_.thread.joinable()) probe_.thread.join();
    ScriptHostTest::TearDown();
  }

  // A new host over the fixture mods, with the test's functions.
  void Start(std::vector<std::string> settings = {}) {
    MakeHost(std::move(settings));
    InstallFixtureMods(root_);
    lua_register(L, "load_script", &LoadScriptHere);
    lua_pushlightuserdata(L, &probe_);
    lua_pushcclosure(L, &ProbeResources, 1);
    lua_setglobal(L, "probe_resources");
  }

  Probe probe_;
};

TEST_F(ScriptLoaderTest, NoLockIsHeldWhileAScriptRuns) {
  Start();
  luabind::object result = host_->Require("fixture.probes_resources");
  ASSERT_EQ(luabind::type(result), LUA_TTABLE);
  EXPECT_TRUE(luabind::object_cast<bool>(result["answered"]));
}

// However the loading Lua code runs, a chunk that yields at its top level
// is refused and named, and the host goes on.
TEST_F(ScriptLoaderTest, SuspendingWhileLoadingIsRefused) {
  struct Case {
    const char* name;
    const char* call;  // the Lua expression that loads the script
    const char* kind;  // how the loading code runs: "main", "plain", "own stack"
  };
  const Case cases[] = {
      {"require on the main thread", "_host:require('fixture.suspends')", "main"},
      {"require in a plain coroutine", "_host:require('fixture.suspends')", "plain"},
      {"require in an own-stack coroutine", "_host:require('fixture.suspends')", "own stack"},
      {"native load on the main thread", "load_script('fixture/suspends.lua')", "main"},
      {"native load in a plain coroutine", "load_script('fixture/suspends.lua')", "plain"},
      {"native load in an own-stack coroutine", "load_script('fixture/suspends.lua')", "own stack"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    const std::string call = std::string("function() return ") + c.call + " end";
    std::string code;
    if (std::string(c.kind) == "main") {
      code = "local ok, err = pcall(" + call + ")\n";
    } else {
      code = "local co = coroutine.create(" + call +
             (std::string(c.kind) == "own stack" ? ", true" : "") +
             ")\n"
             "local ok, err = coroutine.resume(co)\n"
             "assert(coroutine.status(co) == 'dead', coroutine.status(co))\n";
    }
    code +=
        "assert(not ok, 'loaded')\n"
        "assert(string.find(err, '" +
        std::string(kRefused) +
        "', 1, true), err)\n"
        "assert(suspends_runs == 1)\n";
    EXPECT_EQ(Run(code), "");
    EXPECT_EQ(lua_gettop(L), 1);  // the callback thread only
    EXPECT_EQ(luabind::object_cast<std::string>(host_->Require("fixture.greeting")["text"]),
              "hello");
  }
}

// The server's and the client's host load at the same time; nothing holds
// one back while the other's scripts run, and the file mapper (when this
// test makes the compiler) indexes the scripts of both.
TEST_F(ScriptLoaderTest, HostsOfTwoThreadsLoadAtOnce) {
  constexpr int kModules = 40;
  Start({"lua.enable_cpu_profiler=true"});
  for (int i = 0; i < kModules; ++i) {
    WriteModFile(root_, "fixture", "many/m" + std::to_string(i) + ".lua",
                 "local m = { id = " + std::to_string(i) +
                     " }\nfunction m.get()\n  return m.id\nend\nreturn m\n");
  }
  res::ResourceManager::GetInstance().Reset();
  const bool compilerMadeHere = ScriptLoader::GetInstance().GetCompilerMemorySize() == 0;
  std::atomic<int> wrong{0};
  const auto requireAll = [&](const char* name) {
    try {
      ScriptHost host(name);
      for (int i = 0; i < kModules; ++i) {
        luabind::object module = host.Require("fixture.many.m" + std::to_string(i));
        if (luabind::type(module) != LUA_TTABLE || luabind::object_cast<int>(module["id"]) != i)
          ++wrong;
      }
    } catch (const std::exception&) {
      ++wrong;
    }
  };
  std::thread server(requireAll, "server");
  std::thread client(requireAll, "client");
  server.join();
  client.join();
  EXPECT_EQ(wrong.load(), 0);
  if (!compilerMadeHere) return;
  for (int i = 0; i < kModules; ++i) {
    const std::string chunk = "@fixture/many/m" + std::to_string(i) + ".lua";
    res::SourceLineInfo info{};
    ASSERT_TRUE(ScriptLoader::GetInstance().FindSourceLine(chunk.c_str(), 3, &info)) << chunk;
    EXPECT_STREQ(info.name, "m.get");
  }
}

TEST_F(ScriptLoaderTest, OwnStackCoroutineLoadsAndSuspendsOutsideTheLoad) {
  Start();
  EXPECT_EQ(Run(R"(
    local co = coroutine.create(function()
      local greeting = load_script('fixture/greeting.lua')
      local given = coroutine.yield(greeting.text)
      return given .. ' ' .. greeting.text
    end, true)
    local ok, text = coroutine.resume(co)
    assert(ok and text == 'hello', tostring(text))
    collectgarbage()
    ok, text = coroutine.resume(co, 'again')
    assert(ok and text == 'again hello', tostring(text))
  )"),
            "");
}

}  // namespace
}  // namespace veldrin::lua::testing
