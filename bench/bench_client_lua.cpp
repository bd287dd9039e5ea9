// Client scripts' input captures and render-node factories on the game's
// window, each beside the work it wraps: a capture's dispatch of 1,000
// events (a second's worth) beside as many bare calls of the same Lua
// function (goal 1.5x); `create_voxel_node` of a 16^3 tile beside meshing
// the region alone (goal 1.2x; the mesh itself should take under 50 us);
// a cached `create_qubicle_matrix_node` beside building its cache key.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/audio_manager.h"
#include "client/client.h"
#include "client/core/client_slots.h"
#include "client/core/frame_start_info.h"
#include "client/lua/client_parts.h"
#include "client/lua/lua_frame_hooks.h"
#include "client/lua/lua_input.h"
#include "client/lua/lua_node_creation.h"
#include "client/lua/lua_renderer.h"
#include "client/ui/client_input.h"
#include "client/ui/tests/fake_browser.h"
#include "core/config.h"
#include "core/system.h"
#include "csg/lua/lua_csg.h"
#include "csg/mesh.h"
#include "csg/region.h"
#include "game_engine/input.h"
#include "game_engine/legacy_game_engine/geometry_creation_utils.h"
#include "game_engine/legacy_game_engine/geometry_info.h"
#include "game_engine/legacy_game_engine/geometry_key.h"
#include "game_engine/legacy_game_engine/legacy_game_engine.h"
#include "game_engine/render_model.h"
#include "game_engine/render_node.h"
#include "game_engine/scene.h"
#include "kiln3d/tests/headless_gl.h"
#include "lib/lua/dynload_lua.h"
#include "lib/lua/luabind.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/voxel/qubicle_file.h"
#include "lib/voxel/qubicle_writer.h"
#include "resources/resource_manager.h"
#include "support/run_benchmarks.h"

namespace {

namespace fs = std::filesystem;
namespace csg = veldrin::csg;
using veldrin::game_engine::RenderNode;
using NodePtr = std::shared_ptr<RenderNode>;

constexpr int kEventsPerSecond = 1000;
constexpr int kHooksPerFrame = 50;
constexpr int kTile = 16;
constexpr const char* kQubicle = "/benchmod/models/tile.qb";

lua_State* L = nullptr;
veldrin::client::Client* client = nullptr;

luabind::object Global(const char* name) { return luabind::globals(L)[name]; }

// The client's dispatch to the captures of scripts, the browser aside.
void BM_CaptureDispatch(benchmark::State& state) {
  veldrin::client::InputDispatcher& dispatcher = client->GetInput()->GetDispatcher();
  veldrin::game_engine::Input input;
  input.type = veldrin::game_engine::Input::MOUSE;
  for (auto _ : state) {
    for (int i = 0; i < kEventsPerSecond; ++i) {
      input.mouse.x = i;
      benchmark::DoNotOptimize(dispatcher.DispatchInputToLua(input));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEventsPerSecond);
}
BENCHMARK(BM_CaptureDispatch)->Unit(benchmark::kMicrosecond);

// The capture's function called straight from C with a number.
void BM_BaselineBareLuaCalls(benchmark::State& state) {
  const luabind::object function = Global("on_event");
  for (auto _ : state) {
    for (int i = 0; i < kEventsPerSecond; ++i) {
      function.push(L);
      lua_pushinteger(L, i);
      if (lua_pcall(L, 1, 1, 0) != 0) state.SkipWithError(lua_tostring(L, -1));
      benchmark::DoNotOptimize(lua_toboolean(L, -1));
      lua_pop(L, 1);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEventsPerSecond);
}
BENCHMARK(BM_BaselineBareLuaCalls)->Unit(benchmark::kMicrosecond);

// The same calls, each with the copy of the event that Lua owns: the part
// of a capture's dispatch the dispatcher cannot avoid (printed for
// reference).
void BM_BaselineLuaCallsWithInputCopy(benchmark::State& state) {
  const luabind::object function = Global("on_event");
  veldrin::game_engine::Input input;
  input.type = veldrin::game_engine::Input::MOUSE;
  for (auto _ : state) {
    for (int i = 0; i < kEventsPerSecond; ++i) {
      input.mouse.x = i;
      function.push(L);
      luabind::object(L, input).push(L);
      if (lua_pcall(L, 1, 1, 0) != 0) state.SkipWithError(lua_tostring(L, -1));
      benchmark::DoNotOptimize(lua_toboolean(L, -1));
      lua_pop(L, 1);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEventsPerSecond);
}
BENCHMARK(BM_BaselineLuaCallsWithInputCopy)->Unit(benchmark::kMicrosecond);

// A frame's start reaching the scripts' frame hooks through the client's
// slots, each under its timeline counter.
void BM_FrameHooks(benchmark::State& state) {
  std::vector<std::shared_ptr<veldrin::lua::client::TraceRenderFramePromise>> hooks;
  const luabind::object function = Global("on_frame");
  for (int i = 0; i < kHooksPerFrame; ++i) {
    hooks.push_back(veldrin::lua::client::TraceRenderFramePromise::Create(client->GetSlots()));
    hooks.back()->OnFrameStart(L, "bench hook " + std::to_string(i), function);
  }
  veldrin::client::FrameStartInfo info;
  for (auto _ : state) {
    ++info.now;
    client->GetSlots().FireRenderFrameStart(info);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kHooksPerFrame);
  for (const auto& hook : hooks) hook->Destroy();
}
BENCHMARK(BM_FrameHooks)->Unit(benchmark::kMicrosecond);

// The hooks' function called straight from C with the same four numbers.
void BM_BaselineFrameCalls(benchmark::State& state) {
  const luabind::object function = Global("on_frame");
  veldrin::client::FrameStartInfo info;
  for (auto _ : state) {
    ++info.now;
    for (int i = 0; i < kHooksPerFrame; ++i) {
      function.push(L);
      lua_pushinteger(L, info.now);
      lua_pushnumber(L, info.interpolate);
      lua_pushinteger(L, info.frame_time);
      lua_pushinteger(L, info.frame_time_wallclock);
      if (lua_pcall(L, 4, 0, 0) != 0) state.SkipWithError(lua_tostring(L, -1));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kHooksPerFrame);
}
BENCHMARK(BM_BaselineFrameCalls)->Unit(benchmark::kMicrosecond);

// Ground of varying height over the whole tile, one column a box, two
// colours.
csg::Region3 TileRegion() {
  csg::Region3 region;
  for (int x = 0; x < kTile; ++x) {
    for (int z = 0; z < kTile; ++z) {
      const int height = 4 + (x * 7 + z * 3) % 9;
      region.Add(csg::Cube3(csg::Point3(x, 0, z), csg::Point3(x + 1, height, z + 1),
                            (x + z) % 2 ? 0x336699 : 0x88aa22));
    }
  }
  return region;
}

// Nodes made by a case are destroyed outside the timing, a batch at a
// time so that pausing the clock costs little.
class NodeBatch {
 public:
  explicit NodeBatch(benchmark::State& state) : state_(state) {}
  ~NodeBatch() { DestroyAll(); }
  void Add(NodePtr node) {
    nodes_.push_back(std::move(node));
    if (nodes_.size() < kBatch) return;
    state_.PauseTiming();
    DestroyAll();
    state_.ResumeTiming();
  }

 private:
  static constexpr size_t kBatch = 256;
  void DestroyAll() {
    for (const NodePtr& node : nodes_) {
      if (node) node->Destroy();
    }
    nodes_.clear();
  }
  benchmark::State& state_;
  std::vector<NodePtr> nodes_;
};

NodePtr CallForNode(const luabind::object& function) {
  function.push(L);
  if (lua_pcall(L, 0, 1, 0) != 0) throw std::runtime_error(lua_tostring(L, -1));
  NodePtr node = luabind::object_cast<NodePtr>(luabind::object(luabind::from_stack(L, -1)));
  lua_pop(L, 1);
  return node;
}

void BM_CreateVoxelNode(benchmark::State& state) {
  const luabind::object create = Global("create_tile");
  NodeBatch made(state);
  for (auto _ : state) made.Add(CallForNode(create));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_CreateVoxelNode)->Unit(benchmark::kMicrosecond);

void BM_BaselineMeshTile(benchmark::State& state) {
  const csg::Region3 region = TileRegion();
  for (auto _ : state) {
    csg::PooledMesh mesh(csg::AcquireMesh());
    csg::RegionToMesh(csg::ToInt(region), *mesh, csg::Point3(0, 0, 0), false, 0);
    benchmark::DoNotOptimize(mesh->GetGeometry().vertexCount);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_BaselineMeshTile)->Unit(benchmark::kMicrosecond);

// After the first call the geometry comes from the cache.
void BM_CachedMatrixNode(benchmark::State& state) {
  const luabind::object create = Global("create_matrix");
  CallForNode(create)->Destroy();
  NodeBatch made(state);
  for (auto _ : state) made.Add(CallForNode(create));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_CachedMatrixNode)->Unit(benchmark::kMicrosecond);

// The key the cached call builds and looks up: origin, then the file and
// matrix names.
veldrin::game_engine::GeometryKey MatrixKey(const veldrin::voxel::QubicleFile& file,
                                            const std::string& matrix) {
  veldrin::game_engine::GeometryKey key;
  key.Add("origin", csg::Point3(0, 0, 0));
  key.Add("matrix", file.GetPath() + "/" + matrix);
  return key;
}

std::shared_ptr<veldrin::voxel::QubicleFile> TileFile() {
  return veldrin::res::ResourceManager::GetInstance().LookupQubicleFile(kQubicle);
}

void BM_BaselineMatrixKey(benchmark::State& state) {
  const auto file = TileFile();
  for (auto _ : state) benchmark::DoNotOptimize(MatrixKey(*file, "tile").GetHash());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_BaselineMatrixKey)->Unit(benchmark::kMicrosecond);

// The key, its cached geometry and the model the call hands back, made
// from C++: what the cached call cannot avoid (printed for reference).
void BM_BaselineKeyAndModel(benchmark::State& state) {
  const auto file = TileFile();
  auto& utils = veldrin::game_engine::GeometryCreationUtils::GetInstance();
  const NodePtr parent = luabind::object_cast<NodePtr>(Global("root"));
  NodeBatch made(state);
  for (auto _ : state) {
    veldrin::game_engine::GeometryInfo info;
    if (!utils.GetSharedGeometry(MatrixKey(*file, "tile"), info)) state.SkipWithError("not cached");
    auto model = parent->AddRenderModel(nullptr);
    model->AddVoxelMesh(info, "materials/voxel.material.json");
    made.Add(std::move(model));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_BaselineKeyAndModel)->Unit(benchmark::kMicrosecond);

const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_CaptureDispatch", "BM_BaselineBareLuaCalls", 1.5},
    {"BM_FrameHooks", "BM_BaselineFrameCalls", 1.5},
    {"BM_CreateVoxelNode", "BM_BaselineMeshTile", 1.2},
    {"BM_CachedMatrixNode", "BM_BaselineMatrixKey"},
};

// The game's mods beside a mod of the program's own with the tile's
// Qubicle model; the window draws nothing else.
fs::path MakeGameFolder() {
  const fs::path root =
      fs::temp_directory_path() / ("bench_client_lua_" + std::to_string(::getpid()));
  fs::create_directories(root / "mods" / "benchmod" / "models");
  for (const auto& mod : fs::directory_iterator(VELDRIN_GAME_MODS)) {
    fs::create_directory_symlink(mod.path(), root / "mods" / mod.path().filename());
  }
  std::ofstream(root / "mods" / "benchmod" / "manifest.json") << R"({"info": {"version": 3}})";
  veldrin::voxel::FileMatrix tile{"tile", {kTile, kTile, kTile}, {0, 0, 0}, {}};
  for (int z = 0; z < kTile; ++z) {
    for (int y = 0; y < kTile; ++y) {
      for (int x = 0; x < kTile; ++x) {
        const bool solid = y < 4 + (x * 7 + z * 3) % 9;
        tile.words.push_back(solid ? ((x + z) % 2 ? 0xff996633u : 0xff22aa88u) : 0u);
      }
    }
  }
  std::ofstream(root / "mods" / "benchmod" / "models" / "tile.qb", std::ios::binary)
      << veldrin::voxel::WriteQubicle({tile});
  std::ofstream(root / "brindlemoor.json")
      << R"({"logging": {"log_level": 1}, "renderer": {"enable_vsync": false,
            "screen_width": 640, "screen_height": 360}})";
  return root;
}

// The functions the cases call, over the parts the program registered.
void OpenScripts(lua_State* state, const NodePtr& root, const csg::Region3& tile) {
  veldrin::lua::csg::Open(state);
  veldrin::lua::client::OpenRenderer(state);
  luabind::module(state)[luabind::namespace_(
      "_veldrin")[luabind::namespace_("client")[veldrin::lua::client::InputBindings(),
                                                veldrin::lua::client::NodeCreationFunctions()]]];
  luabind::globals(state)["root"] = root;
  luabind::globals(state)["tile"] = tile;
  const std::string code = std::string(R"(
    local client = _veldrin.client
    local origin = _veldrin.csg.Point3(0, 0, 0)
    function on_event(input) return false end
    frames = 0
    function on_frame(now, alpha, frame_time, wallclock) frames = frames + 1 end
    capture = client.capture_input()
    capture:on_input(on_event)
    function create_tile()
      return client.create_voxel_node(root, tile, "materials/voxel.material.json", origin)
    end
    function create_matrix()
      return client.create_qubicle_matrix_node(root, ")") +
                           kQubicle + R"(", "tile", origin)
    end)";
  if (luaL_loadstring(state, code.c_str()) != 0 || lua_pcall(state, 0, 0, 0) != 0) {
    throw std::runtime_error(lua_tostring(state, -1));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The library reads its flags first: --help and the listing need no display.
  benchmark::Initialize(&argc, argv);
  const std::string error = Kiln3D::testing::HeadlessGl::startDisplay();
  if (!error.empty()) {
    std::fprintf(stderr, "bench_client_lua: %s\n", error.c_str());
    return 1;
  }
  setenv("ALSOFT_DRIVERS", "null", 0);
  const fs::path root = MakeGameFolder();
  int status = 1;
  try {
    std::string rootArg = "root-dir=" + root.string();
    std::string mainMod = "game.main_mod=benchmod";
    char program[] = "bench_client_lua";
    char* args[] = {program, rootArg.data(), mainMod.data()};
    veldrin::core::Config::GetInstance().Load(3, args);
    veldrin::lua::LoadLuaDll();
    veldrin::res::ResourceManager::GetInstance().Reset();
    veldrin::game_engine::LegacyGameEngine engine;
    veldrin::game_engine::GameEngine::SetInstance(&engine);
    engine.GetRenderer();
    engine.Initialize();
    {
      veldrin::client::Client theClient;
      theClient.Initialize(
          {veldrin::core::Config::GetInstance(), veldrin::res::ResourceManager::GetInstance(),
           veldrin::game_engine::GeometryCreationUtils::GetInstance(),
           veldrin::core::System::GetInstance(), veldrin::audio::AudioManager::GetInstance()},
          std::make_unique<veldrin::client::testing::FakeBrowser>());
      client = &theClient;
      auto host = std::make_unique<veldrin::lua::ScriptHost>("client");
      L = host->GetInterpreter();
      veldrin::lua::client::SetClientParts(L, theClient.GetLuaParts());
      OpenScripts(L, engine.GetScene("default")->GetRootNode(), TileRegion());
      status = veldrin::bench::RunBenchmarks(argc, argv, kPairings);
      // The nodes and the capture Lua holds go before the engine.
      host.reset();
      L = nullptr;
      client = nullptr;
    }
    engine.Shutdown();
    veldrin::game_engine::GameEngine::SetInstance(nullptr);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_client_lua: %s\n", failure.what());
  }
  fs::remove_all(root);
  Kiln3D::testing::HeadlessGl::stop();
  return status;
}
