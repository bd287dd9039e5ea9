#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <absl/container/flat_hash_map.h>

#include "chromium/browser/i_browser.h"

namespace veldrin::rpc {
class HttpDeferred;
class HttpReactor;
}  // namespace veldrin::rpc

namespace veldrin::client {

// The browser's requests on the client: a path "/r/<name>/..." of a
// registered route runs its handler later on the client thread, through a
// FIFO of jobs; any other path is a file, served at once on the browser's
// thread. Native routes hide Lua routes of the same name. The route tables
// and the queue share one mutex, never held while a job runs.
class BrowserRoutes {
 public:
  using Request = chromium::IBrowser::Request;
  using DeferredPtr = std::shared_ptr<rpc::HttpDeferred>;
  // Must settle the deferred sooner or later; the client never does it for
  // the handler, unless the handler throws.
  using Handler = std::function<void(const Request& request, DeferredPtr deferred)>;

  // `http` serves the files and must outlive the routes.
  explicit BrowserRoutes(rpc::HttpReactor& http);
  ~BrowserRoutes();
  BrowserRoutes(const BrowserRoutes&) = delete;
  BrowserRoutes& operator=(const BrowserRoutes&) = delete;

  // The browser's request callback: any thread.
  void BrowserRequest(const Request& request, DeferredPtr deferred);
  // A second registration under a name replaces the first.
  void AddBrowserRoute(const std::string& name, Handler handler);
  void SetRouteHandler(const std::string& name, Handler handler);
  // The teardown's: the Lua routes go before the script host.
  void ClearLuaRoutes();
  // Client thread, once per frame: runs the queued jobs in order of
  // arrival, the ones queued meanwhile too.
  void ProcessBrowserJobs();
  // Drops the queued jobs unanswered (requests of a page that goes), then
  // runs `then` (the navigation) with the queue open to the request thread.
  void DropJobs(const std::function<void()>& then);

 private:
  struct Job {
    Request request;
    DeferredPtr deferred;
    Handler handler;
  };

  // Under the mutex.
  const Handler* FindRoute(const std::string& name) const;
  void ServeFile(const Request& request, const DeferredPtr& deferred);
  static void RunJob(const Job& job);

  rpc::HttpReactor& http_;
  std::mutex jobs_mutex_;  // guards the three below
  absl::flat_hash_map<std::string, Handler> routes_;
  absl::flat_hash_map<std::string, Handler> lua_routes_;
  std::deque<Job> jobs_;
};

}  // namespace veldrin::client
