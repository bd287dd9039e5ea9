#include "client/ui/browser_routes.h"

#include <exception>
#include <optional>
#include <utility>

#include "core/log.h"
#include "core/timeline_counter_guard.h"
#include "lib/json/node.h"
#include "lib/rpc/http_deferred.h"
#include "lib/rpc/http_reactor.h"
#include "lib/rpc/route_path.h"

namespace veldrin::client {
namespace {

std::string ErrorJson(const char* text) {
  json::Node error;
  error.Set("error", std::string(text));
  return error.Write();
}

}  // namespace

BrowserRoutes::BrowserRoutes(rpc::HttpReactor& http) : http_(http) {}

BrowserRoutes::~BrowserRoutes() {
  // Jobs never run: their deferreds reject as they go, outside the lock.
  std::deque<Job> jobs;
  {
    std::lock_guard<std::mutex> lock(jobs_mutex_);
    jobs.swap(jobs_);
  }
}

void BrowserRoutes::BrowserRequest(const Request& request, DeferredPtr deferred) {
  try {
    if (const std::optional<std::string> name = rpc::MatchRoutePath(request.path)) {
      std::lock_guard<std::mutex> lock(jobs_mutex_);
      if (const Handler* handler = FindRoute(*name); handler && *handler) {
        jobs_.push_back(Job{request, deferred, *handler});
        return;
      }
    }
    ServeFile(request, deferred);
  } catch (const std::exception& e) {
    deferred->RejectWithError(500, ErrorJson(e.what()));
  }
}

const BrowserRoutes::Handler* BrowserRoutes::FindRoute(const std::string& name) const {
  if (const auto found = routes_.find(name); found != routes_.end()) return &found->second;
  if (const auto found = lua_routes_.find(name); found != lua_routes_.end()) return &found->second;
  return nullptr;
}

void BrowserRoutes::ServeFile(const Request& request, const DeferredPtr& deferred) {
  int status = 0;
  std::string content, mime;
  if (http_.GetResourceFile(request.path, status, content, mime)) {
    deferred->Resolve(rpc::HttpResponse{status, std::move(content), std::move(mime), {}});
  } else {
    deferred->Reject(rpc::HttpError{status, std::move(content)});
  }
}

void BrowserRoutes::AddBrowserRoute(const std::string& name, Handler handler) {
  std::lock_guard<std::mutex> lock(jobs_mutex_);
  routes_[name] = std::move(handler);
}

void BrowserRoutes::SetRouteHandler(const std::string& name, Handler handler) {
  std::lock_guard<std::mutex> lock(jobs_mutex_);
  lua_routes_[name] = std::move(handler);
}

void BrowserRoutes::ClearLuaRoutes() {
  absl::flat_hash_map<std::string, Handler> dropped;
  std::lock_guard<std::mutex> lock(jobs_mutex_);
  dropped.swap(lua_routes_);
}

void BrowserRoutes::ProcessBrowserJobs() {
  perfmon::TimelineCounterGuard counter("process job queue");
  for (;;) {
    std::optional<Job> job;
    {
      std::lock_guard<std::mutex> lock(jobs_mutex_);
      if (jobs_.empty()) return;
      job.emplace(std::move(jobs_.front()));
      jobs_.pop_front();
    }
    // Run and destroyed outside the lock: an unanswered deferred answers
    // the page as it goes, on the browser's side.
    RunJob(*job);
  }
}

void BrowserRoutes::DropJobs(const std::function<void()>& then) {
  std::deque<Job> dropped;
  {
    std::lock_guard<std::mutex> lock(jobs_mutex_);
    dropped.swap(jobs_);
  }
  // Outside the lock: a navigation may wait for the request thread, which
  // queues through it. A request that arrives meanwhile is the new page's
  // and is kept, as it would be once the lock was free; only this thread
  // runs jobs, so none runs before `then` is done.
  if (then) then();
  // Destroyed outside the lock: a dropped request may answer its page as it goes.
}

void BrowserRoutes::RunJob(const Job& job) {
  try {
    job.handler(job.request, job.deferred);
  } catch (const std::exception& e) {
    LOG(client.core, 0) << "error in browser job callback: " << e.what();
    // The page would wait for ever.
    if (core::DeferredBase::IsWaiting(job.deferred->GetState())) {
      job.deferred->RejectWithError(500, ErrorJson(e.what()));
    }
  }
}

}  // namespace veldrin::client
