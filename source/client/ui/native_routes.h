#pragma once

#include "client/ui/browser_routes.h"

namespace veldrin::core {
class Config;
class System;
}  // namespace veldrin::core
namespace veldrin::rpc {
class HttpReactor;
}

namespace veldrin::client {

// The client's own browser routes: "call" hands a page's named call to the
// HTTP reactor; "screenshot" serves files of the save folder and
// "saved_objects" those the client wrote into the data folder's
// "saved_objects". `http` and `config` must outlive `routes`.
void AddNativeRoutes(BrowserRoutes& routes, rpc::HttpReactor& http, const core::Config& config,
                     const core::System& system);

// The route "call": 200 "application/json" with the call's result, 500
// with its failure.
void CallRoute(rpc::HttpReactor& http, const BrowserRoutes::Request& request,
               BrowserRoutes::DeferredPtr deferred);
// The save folder is asked for each request.
void ScreenshotRoute(const core::Config& config, const BrowserRoutes::Request& request,
                     BrowserRoutes::DeferredPtr deferred);
// The data folder's "saved_objects".
void SavedObjectsRoute(const core::System& system, const BrowserRoutes::Request& request,
                       BrowserRoutes::DeferredPtr deferred);

}  // namespace veldrin::client
