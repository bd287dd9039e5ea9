/*
 * Connects the server's debugging, profiling, speed and save requests to the simulation.
 * InstallServerRoutes registers a handler for each route name; short handlers are written in
 * place, and longer ones call the helpers above it. Arguments pass through helpers that replace a
 * node of the wrong kind with an empty one, so that defaults apply. Handlers answer with nothing,
 * a value, or a deferred that may be settled at once or kept open as a report stream. Many of the
 * debug routes only change the shared DebugView, which ServerDiagnostics reads when it adds debug
 * shapes.
 */
#include "simulation/server_routes.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/log.h"
#include "csg/json.h"
#include "dm/store.h"
#include "dm/trace_reasons.h"
#include "lib/json/node.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/rpc/core_reactor.h"
#include "lib/rpc/reactor_deferred.h"
#include "lib/rpc/request.h"
#include "om/entity.h"
#include "om/error_browser_record.h"
#include "simulation/game_session.h"
#include "simulation/job_runner.h"
#include "simulation/jobs/item_path_finder.h"
#include "simulation/jobs/path_finder.h"
#include "simulation/jobs/tasklet.h"
#include "simulation/jobs/topology.h"
#include "simulation/server_diagnostics.h"
#include "simulation/simulation.h"
#include "simulation/spatial_cache.h"

namespace veldrin::simulation {
namespace {

using DeferredPtr = std::shared_ptr<rpc::ReactorDeferred>;

constexpr const char* kLuaMemoryProfileFile = "lua_memory_profile_server.txt";
constexpr const char* kLuaHeapDumpPrefix = "lua.server";

// The empty nodes are static because the callers pass them on by const reference; a temporary
// would be gone by then.
const json::Node& NoArguments(json::NodeType type) {
  static const json::Node array(json::JSON_ARRAY);
  static const json::Node object(json::JSON_NODE);
  return type == json::JSON_ARRAY ? array : object;
}

// Elements by index; a node that is no array holds none.
const json::Node& Positional(const rpc::Function& fn) {
  return fn.args.GetType() == json::JSON_ARRAY ? fn.args : NoArguments(json::JSON_ARRAY);
}

// Members by key; a node that is no object holds none.
const json::Node& Named(const rpc::Function& fn) {
  return fn.args.GetType() == json::JSON_NODE ? fn.args : NoArguments(json::JSON_NODE);
}

// The client wraps the navigation-grid arguments in an array.
const json::Node& NavGridArguments(const rpc::Function& fn) {
  // Both [{"mode": "topology"}] and {"mode": "topology"} give the inner object. An empty array, or
  // one that starts with something else, falls through to Named and gives no members.
  const json::Node& args = fn.args;
  if (args.GetType() == json::JSON_ARRAY && args.GetSize() > 0) {
    const json::Node& first = *args.begin();
    if (first.GetType() == json::JSON_NODE) return first;
  }
  return Named(fn);
}

// A missing argument gives id 0, which selects job 0; it does not mean all jobs, as a negative id
// does.
int32_t JobIdArgument(const rpc::Function& fn) { return Positional(fn).Get<int>(0, 0); }

// Milliseconds, the fraction cut off; beyond the 32-bit range the nearest
// end of it.
int32_t DurationArgument(const rpc::Function& fn) {
  const double ms = Positional(fn).Get<double>(0, 0.0);
  // Written as a negated comparison so that NaN ends here as well as zero and negative values.
  // Converting NaN or an out-of-range double to int32_t would be undefined. A value of 1500.9
  // becomes 1500.
  if (!(ms > 0)) return 0;
  if (ms >= double(INT32_MAX)) return INT32_MAX;
  return int32_t(ms);
}

const char* OnOff(bool on, const char* yes, const char* no) { return on ? yes : no; }

// An empty address, one that names no object or an object that is no
// entity: none.
std::shared_ptr<om::Entity> FetchPawn(const dm::Store* store, const std::string& address) {
  if (address.empty() || !store) return nullptr;
  std::shared_ptr<dm::Object> object;
  try {
    object = store->FetchObjectByAddress(address);
  } catch (const std::out_of_range&) {
    return nullptr;  // an id beyond any object's
  }
  if (!object) return nullptr;
  // The second lookup asks for the entity type by id, so an object of another type is not handed
  // on as an entity.
  return store->FetchObject<om::Entity>(object->GetObjectId());
}

void DebugNavGrid(Simulation& simulation, const rpc::Function& fn) {
  DebugView& view = simulation.GetDiagnostics().GetDebugView();
  const json::Node& args = NavGridArguments(fn);
  view.navGridMode = args.Get<std::string>("mode", "none");
  // Location and pawn keep their old values here; with this mode AddDebugShapes draws no grid
  // view, so they are not read.
  if (view.navGridMode == "none") return;
  view.navGridLocation = args.Get<csg::Point3i>("cursor", csg::Point3i(0, 0, 0));
  const std::shared_ptr<om::Entity> pawn =
      FetchPawn(simulation.GetStore(), args.Get<std::string>("pawn", ""));
  // The view holds the pawn weakly and does not keep it alive. A pawn that has since been
  // destroyed locks to null, so it compares equal to a request without a pawn and nothing is
  // logged.
  if (pawn == view.navGridPawn.lock()) return;
  view.navGridPawn = pawn;
  if (pawn) {
    LOG(simulation.core, 0) << "setting debug nav grid pawn to " << *pawn;
  } else {
    LOG(simulation.core, 0) << "clearing debug nav grid pawn";
  }
}

json::Node QueryPathfinderInfo(const rpc::Function& fn) {
  const csg::Point3i point = Positional(fn).Get<csg::Point3i>(0);
  json::Node finders(json::JSON_ARRAY);
  ForEachTasklet([&](Tasklet* job) {
    // The walk covers tasklets of all kinds; those that are not path finders, or have no node at
    // the point, are passed over.
    auto* finder = dynamic_cast<PathFinder*>(job);
    if (!finder || !finder->HasNodeAt(point)) return;
    json::Node info;
    finder->GetDebugInfo(info);
    finders.AppendChild(std::move(info));
  });
  // The name becomes the array's key once it is appended to the result.
  finders.SetName("pathfinders");
  json::Node result;
  result.AppendChild(std::move(finders));
  LOG(simulation.core, 0) << "-- veldrin:query_pathfinder_info result -------------------";
  LOG(simulation.core, 0) << result.Write();
  return result;
}

json::Node DumpTraceStats(const Simulation& simulation) {
  return dm::TraceReasonCounts(simulation.GetStore());
}

json::Node DumpCacheStats(const Simulation& simulation) {
  json::Node caches(json::JSON_ARRAY);
  uint32_t bytes = 0;
  for (const auto& [key, cache] : simulation.GetWorld().GetSpatialCaches()) {
    cache->GetDebugInfo(caches);
    bytes += uint32_t(cache->EstimateBytes());
  }
  caches.SetName("caches");
  json::Node result;
  result.AppendChild(std::move(caches));
  result.Set("all_cache_est_bytes", double(bytes));
  // This estimate comes from one static call for all item path finders, so it stands beside the
  // sum over the caches and is not part of it.
  result.Set("all_ipf_est_bytes", double(uint32_t(ItemPathFinder::EstimateAllBytes())));
  return result;
}

// The speed routes answer a failure of their body with its text.
template <typename Body>
DeferredPtr SpeedRoute(const char* name, Body body) {
  // Created before the try block so that the handler can still reject it. The body runs before
  // this function returns, which lets the routes' inner lambdas capture their locals by reference.
  auto deferred = std::make_shared<rpc::ReactorDeferred>(name);
  try {
    body(*deferred);
  } catch (const std::exception& e) {
    deferred->RejectWithMsg(std::string("exception: ") + e.what());
  }
  return deferred;
}

json::Node GameSpeedReply(float speed) {
  json::Node reply;
  reply.Set("game_speed", speed);
  return reply;
}

void ToggleCpuProfile(lua::ScriptHost& host) {
  if (host.IsCpuProfilerRunning()) {
    host.StopCpuProfiling(true);
  } else {
    host.StartCpuProfiling(ServerDiagnostics::kProfilerMethod, ServerDiagnostics::kProfilerSampling,
                           ServerDiagnostics::kProfilerForever);
  }
  // The state is asked for again instead of assumed, so the log tells what the profiler really
  // did.
  LOG(simulation.core, 0) << "lua cpu profile is "
                          << OnOff(host.IsCpuProfilerRunning(), "on", "off");
}

DeferredPtr ToggleProfileLongTicks(Simulation& simulation) {
  auto deferred = std::make_shared<rpc::ReactorDeferred>("toggle profile long ticks");
  ServerDiagnostics& diagnostics = simulation.GetDiagnostics();
  const bool on = !diagnostics.IsProfilingLongTicks();
  // The flag flips even without a script host; BeginStep checks for the host itself.
  diagnostics.SetProfilingLongTicks(on);
  LOG(simulation.core, 0) << "lua cpu long-tick profile is " << OnOff(on, "on", "off");
  lua::ScriptHost* host = simulation.GetScriptHost();
  if (on) {
    // Nothing is started here. BeginStep starts the profiler on its next run, now that the flag is
    // set.
    deferred->ResolveWithMsg("enabled");
  } else if (host && host->IsCpuProfilerRunning()) {
    // The tick in progress is no long one.
    host->ClearCpuProfile(false);
    // Stopping writes the profile, so the unfinished tick must be cleared first or its samples
    // would end up in the output.
    host->StopCpuProfiling(true);
    deferred->ResolveWithMsg("disabled; writing profile....");
  } else {
    deferred->ResolveWithMsg("disabled");
  }
  return deferred;
}

DeferredPtr SaveRoute(Simulation& simulation, const rpc::Function& fn) {
  const std::string saveId = Named(fn).Get<std::string>("saveid");
  auto deferred = std::make_shared<rpc::ReactorDeferred>(fn.route);
  std::string error;
  // The save has finished or failed by the time this returns, so the deferred is settled before
  // the reactor gets it.
  if (simulation.GetSession().Save(saveId, error)) {
    deferred->ResolveWithMsg(fn.route + " completed");
  } else {
    deferred->RejectWithMsg("Failed to save: " + error);
  }
  return deferred;
}

DeferredPtr ErrorBrowserRoute(const Simulation& simulation) {
  auto deferred = std::make_shared<rpc::ReactorDeferred>("get error browser");
  const std::shared_ptr<om::ErrorBrowser>& browser = simulation.GetSession().GetErrorBrowser();
  // A game without a browser gets a rejection with a message, since there is no object whose
  // address could be sent.
  if (!browser) {
    deferred->RejectWithMsg("the game has no error browser");
    return deferred;
  }
  json::Node reply;
  reply.Set("error_browser", browser->GetObjectAddress());
  deferred->Resolve(reply);
  return deferred;
}

}  // namespace

// The handlers keep a reference to the simulation, so it must outlive the routes installed here.
// The reactor must already exist, because it is dereferenced without a check.
void InstallServerRoutes(Simulation& simulation) {
  rpc::CoreReactor& reactor = *simulation.GetCoreReactor();
  Simulation& sim = simulation;
  // Looks the view up anew in each request. Handlers copy this small lambda, which itself holds
  // only the reference to the simulation.
  const auto view = [&sim]() -> DebugView& { return sim.GetDiagnostics().GetDebugView(); };

  reactor.AddRoute("veldrin:server:dump_memory_stats",
                   [&sim](const rpc::Function&) { return sim.GetDiagnostics().DumpMemoryStats(); });
  reactor.AddRoute("veldrin:server:dump_trace_stats",
                   [&sim](const rpc::Function&) { return DumpTraceStats(sim); });
  reactor.AddRoute("veldrin:debug_navgrid",
                   [&sim](const rpc::Function& fn) { DebugNavGrid(sim, fn); });
  reactor.AddRoute("veldrin:query_pathfinder_info",
                   [](const rpc::Function& fn) { return QueryPathfinderInfo(fn); });
  reactor.AddRoute("veldrin:dump_cache_stats",
                   [&sim](const rpc::Function&) { return DumpCacheStats(sim); });
  reactor.AddRoute("veldrin:toggle_debug_nodes", [view](const rpc::Function&) {
    DebugView& debug = view();
    debug.showNodes = !debug.showNodes;
    // Goes back to showing every job, undoing a choice made by one of the job id routes.
    debug.jobId = -1;
    const std::string text =
        std::string("debug nodes turned ") + OnOff(debug.showNodes, "ON", "OFF");
    LOG(simulation.core, 0) << text;
    return text;
  });
  reactor.AddRoute("veldrin:toggle_step_paths", [&sim, view](const rpc::Function&) {
    const bool on = !sim.IsSingleStepPathfinding();
    sim.GetJobs().SetSingleStepPathfinding(on);
    // Node shapes follow the stepping switch in both directions, so turning stepping off also
    // hides nodes that were switched on separately. The chosen job id stays as it was.
    view().showNodes = on;
    const std::string text =
        std::string("single step path finding turned ") + OnOff(on, "ON", "OFF");
    LOG(simulation.core, 0) << text;
    return text;
  });
  reactor.AddRoute("veldrin:step_topology", [&sim](const rpc::Function&) {
    if (TopologyService* topology = sim.GetTopologyService()) topology->Work(0, true);
  });
  reactor.AddRoute("veldrin:step_path_with_jobid", [&sim, view](const rpc::Function& fn) {
    const int32_t id = JobIdArgument(fn);
    // The id is stored even when no such job is found. Node display is not switched on here, so
    // the job's shapes appear only if it is on already.
    view().jobId = id;
    if (Tasklet* job = FindTasklet(id)) job->Work(int(sim.GetLoopCount()), true);
  });
  reactor.AddRoute("veldrin:dump_pathfinder_with_jobid", [view](const rpc::Function& fn) {
    DebugView& debug = view();
    // Only changes what is shown; the shapes themselves go out through AddDebugShapes.
    debug.jobId = JobIdArgument(fn);
    debug.showNodes = true;
  });
  // This route and the next two return a deferred that ServerDiagnostics keeps, so a second caller
  // joins the stream already open instead of starting another.
  reactor.AddRoute("veldrin:game:start_task_manager",
                   [&sim](const rpc::Function&) { return sim.GetDiagnostics().OpenTaskManager(); });
  reactor.AddRoute("veldrin:game:get_perf_counters", [&sim](const rpc::Function&) {
    return sim.GetDiagnostics().OpenPerfCounters();
  });
  reactor.AddRoute("veldrin:game:get_job_metrics",
                   [&sim](const rpc::Function&) { return sim.GetDiagnostics().OpenJobMetrics(); });
  reactor.AddRoute("veldrin:game:set_game_speed", [&sim](const rpc::Function& fn) {
    return SpeedRoute("set game speed", [&](rpc::ReactorDeferred& deferred) {
      // A request without a number sets the normal speed of 1.
      const float speed = Positional(fn).Get<float>(0, 1.0f);
      // SpeedRoute catches this exception and turns it into the rejection "exception: game speed
      // is not a finite number".
      if (!sim.GetWorld().SetGameSpeed(speed))
        throw std::invalid_argument("game speed is not a finite number");
      // Replies with the speed read back from the world, not the one requested, so the caller sees
      // what is in force.
      deferred.Resolve(GameSpeedReply(sim.GetWorld().GetGameSpeed()));
    });
  });
  reactor.AddRoute("veldrin:game:get_game_speed", [&sim](const rpc::Function&) {
    return SpeedRoute("get game speed", [&](rpc::ReactorDeferred& deferred) {
      deferred.Resolve(GameSpeedReply(sim.GetWorld().GetGameSpeed()));
    });
  });
  reactor.AddRoute("veldrin:toggle_cpu_profile", [&sim](const rpc::Function&) {
    if (lua::ScriptHost* host = sim.GetScriptHost()) ToggleCpuProfile(*host);
  });
  reactor.AddRoute("veldrin:toggle_profile_long_ticks",
                   [&sim](const rpc::Function&) { return ToggleProfileLongTicks(sim); });
  reactor.AddRoute("veldrin:collect_cpu_profile", [&sim](const rpc::Function& fn) {
    // A missing, negative or non-numeric-like NaN duration arrives as 0, and a very large one as
    // INT32_MAX.
    const int32_t duration = DurationArgument(fn);
    lua::ScriptHost* host = sim.GetScriptHost();
    if (!host) return;
    // A profile already running is stopped first, so that the new one starts with its own
    // duration. The toggle passes true at this call, this route false.
    if (host->IsCpuProfilerRunning()) host->StopCpuProfiling(false);
    host->StartCpuProfiling(ServerDiagnostics::kProfilerMethod,
                            ServerDiagnostics::kProfilerSampling, duration);
  });
  reactor.AddRoute("veldrin:write_lua_memory_profile", [&sim](const rpc::Function&) {
    lua::ScriptHost* host = sim.GetScriptHost();
    // Without a script host the request does nothing and reports no error.
    if (!host) return;
    host->WriteMemoryProfile(kLuaMemoryProfileFile);
    host->DumpHeap(kLuaHeapDumpPrefix);
  });
  reactor.AddRoute("veldrin:server:get_error_browser",
                   [&sim](const rpc::Function&) { return ErrorBrowserRoute(sim); });
  reactor.AddRoute("veldrin:server:save",
                   [&sim](const rpc::Function& fn) { return SaveRoute(sim, fn); });
  reactor.AddRoute("veldrin:server:restart", [&sim](const rpc::Function& fn) {
    // With no arguments the save id is empty and return_to_main_menu is true.
    const json::Node& args = Named(fn);
    return sim.GetSession().RequestLoad(args.Get<std::string>("saveid", ""),
                                        args.Get<bool>("return_to_main_menu", true));
  });
  // Left to the routers: the reactor answers as for a name it has no route for.
  reactor.AddRoute("veldrin:show_pathfinder_time",
                   [](const rpc::Function&) { return DeferredPtr(); });
}

}  // namespace veldrin::simulation
