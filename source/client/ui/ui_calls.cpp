/*
 * Answers the calls that the user interface makes on the client by name, handing each to the part
 * that serves it. RegisterUiCalls puts one shared copy of the parts behind the handlers and walks
 * a static table in order, adding a reactor route per entry. A handler reads its positional
 * arguments from the call and returns a deferred, a JSON node or nothing; many run inside Guarded,
 * so that an exception becomes a rejected reply. The two statistics dumps take a longer path: they
 * ask the server first and join both halves once it answers. The shared copy holds references, so
 * the parts themselves must outlive the routes.
 */
#include "client/ui/ui_calls.h"

#include <unistd.h>

#include <exception>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/audio_manager.h"
#include "client/ui/bug_reporter.h"
#include "client/ui/game_loader.h"
#include "client/ui/profile_log.h"
#include "client/ui/save_games.h"
#include "client/ui/selection.h"
#include "client/ui/ui_screens.h"
#include "core/config.h"
#include "core/log.h"
#include "core/system.h"
#include "core/version.h"
#include "game_engine/renderer.h"
#include "lib/analytics/analytics.h"
#include "lib/rpc/core_reactor.h"
#include "lib/rpc/http_reactor.h"
#include "resources/resource_manager.h"

#ifndef VELDRIN_SOURCE_REVISION
// A revision defined by the build wins, since this definition counts only while the macro is still
// undefined.
#define VELDRIN_SOURCE_REVISION "0000000000000000000000000000000000000000"
#endif

namespace veldrin::client {
namespace {

using rpc::Function;
using rpc::ReactorDeferred;
using rpc::ReactorDeferredPtr;

// Shared ownership lets a handler return the deferred while a callback that settles it later still
// holds it, as DumpStats does.
ReactorDeferredPtr NewDeferred(const std::string& name) {
  return std::make_shared<ReactorDeferred>(name);
}

// A deferred-form handler that rejects with "exception: " + the text of
// whatever `body` throws.
template <typename F>
ReactorDeferredPtr Guarded(const std::string& name, F body) {
  // The body has run to its end before Guarded returns, which is why the handlers may capture
  // their parameters by reference. A body that put work off until later would outlive those
  // references and escape the catch.
  ReactorDeferredPtr deferred = NewDeferred(name);
  try {
    body(*deferred);
  } catch (const std::exception& error) {
    // A body throwing std::runtime_error("x") rejects with "exception: x"; a type not derived from
    // std::exception passes through to the caller. The bodies settle the deferred as their last
    // step, so a throw before that finds it still open.
    deferred->RejectWithMsg(std::string("exception: ") + error.what());
  }
  return deferred;
}

const json::Node& Args(const Function& fn) { return fn.args; }

// Argument `index` when it is a string; else (absent, null, a number) "".
std::string StringArgOrEmpty(const Function& fn, unsigned index) {
  // The type is checked before the size and the size before the element, so nothing is read past
  // the end. With the arguments ["a"], index 0 gives "a" and index 1 gives "".
  const json::Node& args = fn.args;
  if (args.GetType() != json::JSON_ARRAY || index >= args.GetSize()) return "";
  const json::Node& arg = args.begin()[index];
  return arg.GetType() == json::JSON_STRING ? arg.As<std::string>() : "";
}

// Member `name` of `object`, added by its literal name.
void SetLiteral(json::Node& object, const std::string& name, json::Node value) {
  // The name belongs to the child node, so it has to be set before the child is moved into the
  // object.
  value.SetName(name);
  object.AppendChild(std::move(value));
}

// The page gets a pair such as {"value": 4, "allowed": true} but sends back the bare value:
// TakeOption reads "msaa": 4, not the pair.
template <typename T>
json::Node Option(const game_engine::RendererConfigEntry<T>& entry) {
  json::Node node;
  node.Set<T>("value", entry.value);
  node.Set<bool>("allowed", entry.allowed);
  return node;
}

// The keys are shared with SetConfigOptions by spelling alone; a key renamed in one must be
// renamed in the other, or the page's change is silently passed over.
json::Node ConfigOptions(UiCallServices& services) {
  const game_engine::RendererConfig& config = services.GetRendererConfig();
  const game_engine::SystemStats stats = services.GetRendererStats();
  json::Node options;
  options.Set("shadows", Option(config.enable_shadows));
  options.Set("msaa", Option(config.msaa_samples));
  options.Set("vsync", Option(config.enable_vsync));
  // The two resolution entries are for reading only: SetConfigOptions takes neither back.
  options.Set("xres", Option(config.screen_width));
  options.Set("yres", Option(config.screen_height));
  options.Set("fullscreen", Option(config.enable_fullscreen));
  options.Set("shadow_quality", Option(config.shadow_quality));
  options.Set("max_lights", Option(config.max_lights));
  options.Set("max_shadows", Option(config.max_shadows));
  options.Set("draw_distance", Option(config.draw_distance));
  // The card's renderer and driver are facts rather than settings, so they go out as plain strings
  // without an "allowed" flag.
  options.Set<std::string>("gfx_card_renderer", stats.gpu_renderer);
  options.Set<std::string>("gfx_card_driver", stats.gl_version);
  options.Set("use_high_quality", Option(config.use_high_quality));
  options.Set("enable_ssao", Option(config.enable_ssao));
  return options;
}

// The present value doubles as the default, so an option the page leaves out stays as it was.
// Sending {"msaa": 4} changes the sample count alone; the entry's allowed flag is untouched in
// either case.
template <typename T>
void TakeOption(const json::Node& options, const char* name,
                game_engine::RendererConfigEntry<T>& entry) {
  entry.value = options.Get<T>(name, entry.value);
}

void SetConfigOptions(UiCallServices& services, const json::Node& options) {
  // Works on a copy, so that the services see the changes together in one update and not option by
  // option.
  game_engine::RendererConfig config = services.GetRendererConfig();
  const bool persist = options.Get<bool>("persistConfig", false);
  TakeOption(options, "shadows", config.enable_shadows);
  TakeOption(options, "msaa", config.msaa_samples);
  TakeOption(options, "shadow_quality", config.shadow_quality);
  TakeOption(options, "max_lights", config.max_lights);
  TakeOption(options, "max_shadows", config.max_shadows);
  TakeOption(options, "fullscreen", config.enable_fullscreen);
  TakeOption(options, "vsync", config.enable_vsync);
  TakeOption(options, "draw_distance", config.draw_distance);
  TakeOption(options, "use_high_quality", config.use_high_quality);
  TakeOption(options, "enable_ssao", config.enable_ssao);
  int flags = game_engine::Renderer::APPLY_CONFIG;
  // Persisting is added to applying and does not replace it; without "persistConfig" the new
  // settings are passed on with APPLY_CONFIG alone.
  if (persist) flags |= game_engine::Renderer::PERSIST_CONFIG;
  services.UpdateRendererConfig(config, flags);
}

json::Node AboutInfo(res::ResourceManager& resources) {
  json::Node info;
  // Tells the width of the running process, not of the machine: a 32-bit process on a 64-bit
  // system reports "x32".
  info.Set<std::string>("architecture", core::System::IsProcess64Bit() ? "x64" : "x32");
  info.Set<std::string>("product_name", "Brindlemoor");
  // The three numbers and "product_version_string" below are separate literals for the same
  // version, so they must be changed together.
  info.Set<int>("product_major_version", 0);
  info.Set<int>("product_minor_version", 22);
  info.Set<int>("product_patch_version", 0);
  info.Set<int>("product_build_number", core::GetBuildNumber());
  info.Set<std::string>("product_revision", GetSourceRevision());
  info.Set<std::string>("product_branch", "release");
  info.Set<std::string>("product_version_string", "0.22.0");
  info.Set<std::string>("product_file_version_string", core::GetProductVersion());
  info.Set<bool>("mods_modified", resources.IsModified());
  // Made an array from the start, so that the page gets a list even when there are no conflicts.
  json::Node conflicts(json::JSON_ARRAY);
  for (const std::string& conflict : resources.GetShadowedArchives()) conflicts.Add(conflict);
  info.Set("mod_conflicts", conflicts);
  return info;
}

// Gives an object keyed by module name, each member holding the user's switch and the numeric
// status side by side.
json::Node InstalledMods(res::ResourceManager& resources) {
  json::Node mods;
  // A std::map, so the members come in ascending order of module name.
  const std::map<std::string, res::ModuleStatus> statuses = resources.GetModuleStatuses();
  for (const auto& [name, status] : statuses) {
    json::Node entry;
    entry.Set<bool>("userEnabled", status.enabled);
    entry.Set<int>("status", status.status);
    // Module names are data rather than fixed keys, so they go in literally.
    SetLiteral(mods, name, entry);
  }
  return mods;
}

// The last row's second and third numbers of both sides.
json::Node MemoryTotal(const json::Node& client, const json::Node& server) {
  // Relies on each side ending with its own total row and does not sum the rows itself. A client
  // list ending in ["total", 3, 30] and a server list ending in ["total", 5, 50] give ["total", 8,
  // 80].
  double a = 0, b = 0;
  for (const json::Node* side : {&client, &server}) {
    // A side that is no array, or an empty one, adds nothing. The test has to precede size - 1,
    // which would wrap round to the largest unsigned number at zero.
    const unsigned size = side->GetType() == json::JSON_ARRAY ? side->GetSize() : 0;
    if (size == 0) continue;
    const json::Node row = side->Get<json::Node>(size - 1);
    // Column 0 is the row's name, so the numbers start at 1; a missing number counts as 0.
    a += row.Get<double>(1, 0.0);
    b += row.Get<double>(2, 0.0);
  }
  json::Node total(json::JSON_ARRAY);
  total.Add<std::string>("total");
  total.Add<double>(a);
  total.Add<double>(b);
  return total;
}

// Asks the server for its half; the reply joins it with the client's. A
// server that fails the call fails the reply.
ReactorDeferredPtr DumpStats(rpc::CoreReactor& core, const char* serverRoute,
                             std::function<json::Node()> clientStats, bool withTotal) {
  // Two deferreds are in play: this one goes back to the page, while the server's settles it later
  // through the callbacks below.
  ReactorDeferredPtr reply = NewDeferred("dumping memory stats");
  // The client asks on its own behalf, so the call carries no caller and takes a fresh call id.
  const ReactorDeferredPtr server =
      core.Call(Function(nullptr, rpc::NextCallId(), serverRoute, json::Node(json::JSON_ARRAY)));
  // The captures are by value because the callback can run after DumpStats has returned; holding
  // the reply also keeps it alive until then. The client's half is taken only now, so that it is
  // measured close to the server's.
  server->Done([reply, clientStats, withTotal](const json::Node& serverStats) {
    const json::Node client = clientStats();
    json::Node result;
    result.Set("client", client);
    result.Set("server", serverStats);
    if (withTotal) result.Set("total", MemoryTotal(client, serverStats));
    reply->Resolve(result);
  });
  // The server's failure is handed on unchanged, and the client's half is then never gathered.
  server->Fail([reply](const json::Node& failure) { reply->Reject(failure); });
  return reply;
}

// One line per piece between newlines: an empty text, or a text ending in
// a newline, logs its empty piece too.
void LogBrowserText(const std::string& text) {
  // The text "a\nb" logs "a", moves the start to 2 and leaves "b" for the line after the loop.
  // With "a\n" the start equals the length, which substr accepts, giving an empty piece.
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    LOG(browser, 1) << std::string_view(text).substr(start, end - start);
  }
  LOG(browser, 1) << std::string_view(text).substr(start);
}

}  // namespace

// Stands outside the unnamed namespaces because the header declares it for other callers. It
// returns a string literal, so the pointer stays valid for the life of the process and must not be
// freed.
const char* GetSourceRevision() { return VELDRIN_SOURCE_REVISION; }

namespace {

using PartsPtr = std::shared_ptr<const UiCallParts>;

// One named call: its route and its handler, which gets the parts and the
// call and answers as a reactor route does (a deferred, nothing, a JSON
// node, a string or a bool).
struct UiCall {
  // The handlers are lambdas of different types with different results. Wrapping each in the one
  // std::function type of `add` lets them share a vector, while the template still knows the
  // handler's real type when the route is added.
  template <typename Handler>
  UiCall(const char* route, Handler handler, bool memoryProfilerOnly = false)
      : route(route),
        memoryProfilerOnly(memoryProfilerOnly),
        add([handler](rpc::CoreReactor& core, const char* name, const PartsPtr& parts) {
          // The route's lambda owns a share of the parts, so the copy made in RegisterUiCalls
          // lives as long as a route uses it. Its return type follows the handler's, which leaves
          // the form of the answer to the handler.
          core.AddRoute(name, [handler, parts](const Function& fn) { return handler(*parts, fn); });
        }) {}

  // Kept as a bare pointer, so it must be a literal or otherwise outlive the table.
  const char* route;
  // Registered only with "lua.enable_memory_profiler".
  bool memoryProfilerOnly;
  // Adds the route to a reactor under the given name, binding the handler to the given parts.
  std::function<void(rpc::CoreReactor&, const char*, const PartsPtr&)> add;
};

using P = const UiCallParts&;
using F = const Function&;

// In registration order.
const std::vector<UiCall>& UiCalls() {
  // Built once, on first use. The handlers capture nothing and get their parts with the call, so
  // the table is not tied to one set of parts.
  static const std::vector<UiCall> calls = {
      {"veldrin:dump_lua_heaps",
       [](P p, F) {
         p.services.DumpLuaHeaps();
         // The client's own heaps are dumped first. The deferred of this call is dropped, so the
         // page does not learn how the second step ended.
         p.core.Call(Function(nullptr, rpc::NextCallId(), "veldrin:write_lua_memory_profile",
                              json::Node(json::JSON_ARRAY)));
       },
       true},
      {"veldrin:navgrid_viz",
       [](P p, F fn) { p.services.ShowNavGrid(Args(fn).Get<std::string>(0)); }},
      {"veldrin:browser_log",
       [](P p, F fn) {
         LogBrowserText(Args(fn).Get<std::string>(0));
         // The reply is the removal of the call's own trace, named by the same caller, id and
         // route that it came with.
         return p.core.RemoveTrace(rpc::UnTrace(fn.caller, fn.call_id, fn.route));
       }},
      {"veldrin:dump_memory_stats",
       [](P p, F) {
         // The callback binds the services object itself and not the handler's parameter, which is
         // gone by the time the server answers. The services must therefore still exist then.
         return DumpStats(
             p.core, "veldrin:server:dump_memory_stats",
             [&services = p.services] { return services.GetMemoryStats(); }, true);
       }},
      {"veldrin:dump_trace_stats",
       [](P p, F) {
         // Without a total the reply has just the "client" and "server" members.
         return DumpStats(
             p.core, "veldrin:server:dump_trace_stats",
             [&services = p.services] { return services.GetTraceStats(); }, false);
       }},
      {"veldrin:post_redmine_issues", [](P p, F fn) { return p.bugs.Call(fn); }},
      {"veldrin:get_modules",
       [](P p, F fn) {
         ReactorDeferredPtr deferred = NewDeferred(fn.route);
         // Resolved before it is returned, so the caller gets a deferred that is already settled.
         deferred->Resolve(p.resources.GetModules());
         return deferred;
       }},
      {"veldrin:get_loaded_manifests",
       [](P p, F fn) {
         ReactorDeferredPtr deferred = NewDeferred(fn.route);
         deferred->Resolve(p.resources.GetLoadedManifests());
         return deferred;
       }},
      {"veldrin:hotload_manifest",
       [](P p, F fn) {
         return Guarded("veldrin:hotload_manifest", [&](ReactorDeferred& deferred) {
           if (!p.resources.ApplyManifest(Args(fn).Get<std::string>(0))) {
             // A manifest that does not load still resolves, so the page has to compare the text;
             // a rejection here means that something threw.
             deferred.ResolveWithMsg("failed to load manifest");
             return;
           }
           // Reloads only after the manifest has been applied; a failed load leaves the current
           // page alone.
           p.screens.ReloadBrowser();
           deferred.ResolveWithMsg("success");
         });
       }},
      {"veldrin:install_trace",
       [](P p, F fn) {
         // The trace takes the id of this very call, which the page must remember in order to
         // remove it.
         return p.http.TraceJsonFile(
             rpc::Trace(fn.caller, fn.call_id, Args(fn).Get<std::string>(0, std::string())));
       }},
      {"veldrin:remove_trace",
       [](P p, F fn) {
         // Argument 1 is the id of the earlier "veldrin:install_trace" call, not of this one. A
         // trace installed by call 7 on route "r" is removed with ["r", 7].
         return p.core.RemoveTrace(rpc::UnTrace(fn.caller, Args(fn).Get<int>(1, 0),
                                                Args(fn).Get<std::string>(0, std::string())));
       }},
      {"veldrin:analytics:post_message_to_torvek",
       [](P, F fn) {
         return Guarded("veldrin:analytics", [&](ReactorDeferred& deferred) {
           // The read below has a default, so without this test a call with no arguments would
           // post an empty node.
           if (Args(fn).GetSize() < 1) {
             deferred.RejectWithMsg("invalid arguments");
             return;
           }
           analytics::PostMessage(Args(fn).Get<json::Node>(0, json::Node()));
           deferred.ResolveWithMsg("success");
         });
       }},
      {"veldrin:client_about_info",
       [](P p, F) {
         return Guarded("veldrin:client_about_info", [&](ReactorDeferred& deferred) {
           deferred.Resolve(AboutInfo(p.resources));
         });
       }},
      {"veldrin:set_collection_status",
       [](P, F fn) {
         return Guarded("veldrin:analytics", [&](ReactorDeferred& deferred) {
           analytics::SetCollectionStatus(Args(fn).Get<bool>(0));
           deferred.ResolveWithMsg("success");
         });
       }},
      {"veldrin:get_collection_status",
       [](P, F) {
         return Guarded("veldrin:analytics", [&](ReactorDeferred& deferred) {
           json::Node status;
           // Two flags, so that the page can tell a user who has not chosen yet from one who has
           // refused, even though collection may be off for both.
           status.Set<bool>("has_expressed_preference", analytics::HasExpressedPreference());
           status.Set<bool>("collection_status", analytics::IsCollectionEnabled());
           deferred.Resolve(status);
         });
       }},
      {"veldrin:set_audio_config",
       [](P p, F fn) {
         return Guarded("veldrin:set_player_volume", [&](ReactorDeferred& deferred) {
           const json::Node volumes = Args(fn).Get<json::Node>(0);
           // Both volumes are set in one step, so the page sends both even when only one has
           // changed.
           p.audio.SetPlayerVolume(volumes.Get<float>("bgm_volume"),
                                   volumes.Get<float>("efx_volume"));
           deferred.ResolveWithMsg("success");
         });
       }},
      {"veldrin:get_audio_config",
       [](P p, F) {
         return Guarded("veldrin:get_audio_config", [&](ReactorDeferred& deferred) {
           json::Node volumes;
           // Uses the same two keys that "veldrin:set_audio_config" reads, so a page can change
           // one and send the object back.
           volumes.Set<double>("bgm_volume", p.audio.GetBgmVolume());
           volumes.Set<double>("efx_volume", p.audio.GetEfxVolume());
           deferred.Resolve(volumes);
         });
       }},
      {"veldrin:play_sound",
       [](P p, F fn) {
         return Guarded("veldrin:play_sound", [&](ReactorDeferred& deferred) {
           const json::Node sound = Args(fn).Get<json::Node>(0);
           json::Node reply;
           // The id in the reply is what "veldrin:stop_sound" expects under the same key. A sound
           // sent without a volume plays at 50.
           reply.Set<int>("sound_id", p.audio.PlaySound(sound.Get<std::string>("track"),
                                                        sound.Get<int>("volume", 50)));
           deferred.Resolve(reply);
         });
       }},
      {"veldrin:stop_sound",
       [](P p, F fn) {
         return Guarded("veldrin:stop_sound", [&](ReactorDeferred& deferred) {
           p.audio.StopSound(Args(fn).Get<json::Node>(0).Get<int>("sound_id"));
           deferred.ResolveWithMsg("success");
         });
       }},
      {"veldrin:exit",
       [](P p, F fn) -> ReactorDeferredPtr {
         // The log has to be flushed by hand first, because _exit runs no destructors or exit
         // handlers that could do it.
         if (!p.exit) {
           // At once, without exit-time destruction: the server thread still runs.
           log::Flush();
           ::_exit(0);
         }
         p.exit();
         return NewDeferred(fn.route);  // never settles: the process ends
       }},
      {"veldrin:get_current_ui_screen",
       [](P p, F) {
         // A screen must have been set before: until then the lookup fails an assertion and yields
         // an empty name.
         json::Node reply;
         reply.Set<std::string>("screen", p.screens.GetCurrentUiScreen());
         return reply;
       }},
      {"veldrin:show_game_screen",
       [](P p, F) { p.screens.SetCurrentUIScreen(kGameScreen, false); }},
      {"veldrin:get_config_options",
       [](P p, F) {
         return Guarded("veldrin:get_config_options", [&](ReactorDeferred& deferred) {
           deferred.Resolve(ConfigOptions(p.services));
         });
       }},
      {"veldrin:set_config_options",
       [](P p, F fn) {
         return Guarded("veldrin:set_config_options", [&](ReactorDeferred& deferred) {
           const json::Node options = Args(fn).Get<json::Node>(0, json::Node());
           // Checked before SetConfigOptions runs, so a list or a bare string changes no setting.
           if (options.GetType() != json::JSON_NODE)
             throw json::InvalidJson("options are no object");
           SetConfigOptions(p.services, options);
           deferred.ResolveWithMsg("success");
         });
       }},
      {"veldrin:get_installed_mods",
       [](P p, F) {
         return Guarded("veldrin:get_installed_mods", [&](ReactorDeferred& deferred) {
           deferred.Resolve(InstalledMods(p.resources));
         });
       }},
      {"veldrin:client:get_error_browser",
       [](P p, F) {
         return Guarded("get error browser", [&](ReactorDeferred& deferred) {
           const std::string address = p.services.GetErrorBrowserAddress();
           // An empty address means that there is no error browser at the moment, as between two
           // games, so the page gets a rejection and not an empty address.
           if (address.empty()) {
             deferred.RejectWithMsg("no error browser");
             return;
           }
           json::Node reply;
           reply.Set<std::string>("error_browser", address);
           deferred.Resolve(reply);
         });
       }},
      {"veldrin:client:select_entity",
       [](P p, F fn) { p.selection.SelectByAddress(Args(fn).Get<std::string>(0, std::string())); }},
      {"veldrin:client:save_game", [](P p, F fn) { return p.saves.CallSaveGame(fn); }},
      {"veldrin:client:rename_save",
       [](P p, F fn) {
         return p.saves.RenameSave(Args(fn).Get<std::string>(0, ""),
                                   Args(fn).Get<std::string>(1, ""));
       }},
      {"veldrin:client:load_game", [](P p, F fn) { return p.loader.CallLoadGame(fn); }},
      {"veldrin:client:load_game_async",
       [](P p, F fn) { p.loader.RequestLoad(Args(fn).Get<std::string>(0, ""), true); }},
      {"veldrin:client:restart", [](P p, F) { p.loader.RequestLoad("", false); }},
      {"veldrin:client:return_to_main_menu", [](P p, F) { p.loader.RequestLoad("", true); }},
      {"veldrin:client:delete_save_game",
       [](P p, F fn) { p.saves.DeleteSaveGame(Args(fn).Get<std::string>(0, "")); }},
      {"veldrin:client:get_save_games", [](P p, F) { return p.saves.GetSaveGames(); }},
      {"veldrin:client:get_perf_counters",
       [](P p, F) { return p.services.GetPerfCountersDeferred(); }},
      {"veldrin:client:log_profile", [](P p, F) { return p.profileLog.Start(p.now()); }},
      {"veldrin:get_config",
       [](P p, F fn) {
         const std::string key = Args(fn).Get<std::string>(0);
         json::Node reply;
         const core::Config& config = p.config;
         // The value is named by the very key asked for, dots included:
         // "lua.enable_memory_profiler" stays one member and is not split. An unknown key gives a
         // reply without members, not a failure.
         if (config.Has(key)) SetLiteral(reply, key, config.Get<json::Node>(key));
         return reply;
       }},
      {"veldrin:set_config",
       [](P p, F fn) {
         const std::string key = Args(fn).Get<std::string>(0);
         // Reaches only code that reads the key afterwards. Turning on
         // "lua.enable_memory_profiler" here does not add its route, since RegisterUiCalls has
         // already read it.
         p.config.Set<json::Node>(key, Args(fn).Get<json::Node>(1));
         json::Node reply;
         reply.Set<std::string>("result", "OK");
         return reply;
       }},
      {"veldrin:force_reload_browser", [](P p, F) { p.screens.ReloadBrowser(); }},
      {"veldrin:debug_clear_rm_json_cache",
       [](P p, F) {
         // The cache must go before the reload, or the new page could still be served the old
         // JSON.
         p.resources.ClearJsonCache();
         p.screens.ReloadBrowser();
       }},
      {"veldrin:show_debug_shapes_for_entity",
       [](P p, F fn) { p.services.ShowDebugShapesForEntity(StringArgOrEmpty(fn, 0)); }},
      {"veldrin:get_load_progress_deferred",
       [](P p, F) { return p.loader.GetLoadProgressDeferred(); }},
      {"veldrin:get_bindings_actions_combos", [](P p, F) { return p.services.GetBindingsJson(); }},
  };
  return calls;
}

}  // namespace

void RegisterUiCalls(const UiCallParts& parts) {
  // One copy for all the handlers: the caller's may be a temporary.
  const PartsPtr shared = std::make_shared<const UiCallParts>(parts);
  // Read once for the whole table; a missing key counts as off.
  const bool memoryProfiler = parts.config.Get<bool>("lua.enable_memory_profiler", false);
  for (const UiCall& call : UiCalls()) {
    // A call passed over here gets no route at all, rather than one that refuses.
    if (call.memoryProfilerOnly && !memoryProfiler) continue;
    call.add(parts.core, call.route, shared);
  }
}

}  // namespace veldrin::client
