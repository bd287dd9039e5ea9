/*
 * Answers three browser routes. The call route passes the request to the HTTP reactor and
 * translates the outcome into an HTTP response, while the two file routes share ServeFolderFile,
 * which checks the name taken from the path and resolves with a path below the given folder.
 * AddNativeRoutes registers lambdas that hold references to the services and use them at request
 * time.
 */
#include "client/ui/native_routes.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/log.h"
#include "core/system.h"
#include "lib/json/node.h"
#include "lib/rpc/http_deferred.h"
#include "lib/rpc/http_reactor.h"
#include "lib/rpc/reactor_deferred.h"

namespace veldrin::client {
namespace {

namespace fs = std::filesystem;

// The rest of `path` after `prefix`, as the pattern "<prefix>(.*)" matched
// whole captures it: no line break. Matched by hand: paths come from pages.
std::optional<std::string_view> MatchRest(std::string_view path, std::string_view prefix) {
  // substr clamps the length, so a path shorter than the prefix simply compares unequal.
  // "/r/screenshot/a/b.png" leaves "a/b.png", and the bare prefix gives an empty rest, not
  // nullopt.
  if (path.substr(0, prefix.size()) != prefix) return std::nullopt;
  const std::string_view rest = path.substr(prefix.size());
  if (rest.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  return rest;
}

// A name that stays inside its folder: not absolute, no ".." component.
bool StaysInside(const fs::path& name) {
  // Joining with `/` lets an absolute right side replace the folder, so a rooted name must be
  // refused. On Windows has_root_path also catches a name with only a drive or a leading
  // separator, which is_absolute lets through.
  if (name.is_absolute() || name.has_root_path()) return false;
  // Whole components are compared without normalising: "a/../b" is refused although it would end
  // inside, while "a..b" passes.
  for (const fs::path& part : name) {
    if (part == "..") return false;
  }
  return true;
}

void ServeFolderFile(const BrowserRoutes::Request& request, rpc::HttpDeferred& deferred,
                     std::string_view prefix, const char* refusal, const fs::path& folder) {
  const std::optional<std::string_view> rest = MatchRest(request.path, prefix);
  const fs::path name = rest ? fs::path(std::string(*rest)) : fs::path();
  // A wrong prefix, a line break and an unfit name all get the same 404; whether the file exists
  // is not checked here.
  if (!rest || !StaysInside(name)) {
    deferred.RejectWithError(404, refusal);
    return;
  }
  deferred.ResolveWithFile((folder / name).string());
}

}  // namespace

void CallRoute(rpc::HttpReactor& http, const BrowserRoutes::Request& request,
               BrowserRoutes::DeferredPtr deferred) {
  const rpc::ReactorDeferredPtr call = http.Call(request.query, request.postdata);
  // Without a deferred there is nothing to attach handlers to, so the page is answered at once.
  if (!call) {
    deferred->RejectWithError(500,
                              "failed to dispatch " + request.path + " : " + request.query.Write());
    return;
  }
  // The page gets one whole response, so progress is turned into a failure that carries the
  // partial node under "data".
  call->Progress([deferred](const json::Node& node) {
    LOG(client.core, 3)
        << "error: got progress from deferred meant for rpc::HttpDeferredPtr! (logical error)";
    json::Node error;
    error.Set("error", std::string("incomplete response"));
    json::Node data = node;
    data.SetName("data");
    error.AppendChild(std::move(data));
    deferred->RejectWithError(500, error.Write());
  });
  call->Done([deferred](const json::Node& node) {
    deferred->Resolve(rpc::HttpResponse{200, node.Write(), "application/json", {}});
  });
  call->Fail([deferred](const json::Node& node) { deferred->RejectWithError(500, node.Write()); });
}

void ScreenshotRoute(const core::Config& config, const BrowserRoutes::Request& request,
                     BrowserRoutes::DeferredPtr deferred) {
  ServeFolderFile(request, *deferred, "/r/screenshot/", "could not parse screenshot name",
                  config.GetSaveDirectory());
}

void SavedObjectsRoute(const core::System& system, const BrowserRoutes::Request& request,
                       BrowserRoutes::DeferredPtr deferred) {
  ServeFolderFile(request, *deferred, "/r/saved_objects/", "could not parse object name",
                  system.GetTempDirectory() / "saved_objects");
}

void AddNativeRoutes(BrowserRoutes& routes, rpc::HttpReactor& http, const core::Config& config,
                     const core::System& system) {
  routes.AddBrowserRoute(
      "call", [&http](const BrowserRoutes::Request& request, BrowserRoutes::DeferredPtr deferred) {
        CallRoute(http, request, std::move(deferred));
      });
  routes.AddBrowserRoute("screenshot", [&config](const BrowserRoutes::Request& request,
                                                 BrowserRoutes::DeferredPtr deferred) {
    ScreenshotRoute(config, request, std::move(deferred));
  });
  // `system` is held by reference like the services above, so it too must outlive the routes.
  routes.AddBrowserRoute("saved_objects", [&system](const BrowserRoutes::Request& request,
                                                    BrowserRoutes::DeferredPtr deferred) {
    SavedObjectsRoute(system, request, std::move(deferred));
  });
}

}  // namespace veldrin::client
