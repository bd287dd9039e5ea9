// Requests of the interface page, the way the client serves them: each goes
// through the browser host's interceptor (URL split and decoded, query
// parsed), then "/r/call/..." to the HTTP reactor's calls, "/r/trace/..."
// to its traces and any other path to its file server; the answer is read
// back in slices. The input is lines, a URL, then its body (elements split
// at byte 1), and so on; the first byte of the input sets the slice size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "chromium/browser/request_interceptor.h"
#include "chromium/browser/response.h"
#include "dm/store.h"
#include "fuzz_support.h"
#include "lib/json/node.h"
#include "lib/rpc/core_reactor.h"
#include "lib/rpc/http_deferred.h"
#include "lib/rpc/http_reactor.h"
#include "lib/rpc/reactor_deferred.h"
#include "lib/rpc/request.h"
#include "resources/resource_manager.h"
#include "resources/tests/fake_settings.h"

namespace chromium = veldrin::chromium;
namespace dm = veldrin::dm;
namespace fuzz = veldrin::fuzz;
namespace json = veldrin::json;
namespace res = veldrin::res;
namespace rpc = veldrin::rpc;

namespace {

res::test::SettingsValues settings;
std::unique_ptr<res::ResourceManager> resources;

// A mod with a page, a script, JSON files with a mixin, and a file beside
// the mods that no path may reach.
void WriteMods() {
  settings.root = fuzz::ScratchFolder() / "root";
  settings.data = fuzz::ScratchFolder() / "data";
  const auto mod = settings.root / "mods" / "testmod";
  fuzz::WriteFile(mod / "manifest.json", R"({"info": {"version": 3}})");
  fuzz::WriteFile(mod / "ui" / "index.html", "<html><body>page</body></html>");
  fuzz::WriteFile(mod / "ui" / "app.js", "let a = 1;\r\n");
  fuzz::WriteFile(mod / "ui" / "arrow.cur", std::string("\0\1\2", 3));
  fuzz::WriteFile(mod / "data" / "base.json", R"({"a": 1, "b": {"x": 1}})");
  fuzz::WriteFile(mod / "data" / "thing.json", R"j({"mixins": "file(base.json)", "b": {"y": 2}})j");
  fuzz::WriteFile(mod / "data" / "list.json", "[1, 2]");
  fuzz::WriteFile(settings.root / "mods" / "outside.txt", "secret");
  resources =
      std::make_unique<res::ResourceManager>(std::make_unique<res::test::FakeSettings>(settings));
}

std::string QueryText(const json::Node& query, const char* key) {
  const json::Node* member = query.GetType() == json::JSON_NODE ? query.FindMember(key) : nullptr;
  return member && member->GetType() == json::JSON_STRING ? member->As<std::string>()
                                                          : std::string();
}

// The reply of a call or trace becomes the browser's answer.
void Answer(const rpc::ReactorDeferredPtr& reply, const std::shared_ptr<rpc::HttpDeferred>& d) {
  if (!reply) {
    d->RejectWithError(500, "no answer");
    return;
  }
  reply->Done(
      [d](const json::Node& node) { d->ResolveWithContent(node.Write(), "application/json"); });
  reply->Progress(
      [d](const json::Node& node) { d->ResolveWithContent(node.Write(), "application/json"); });
  reply->Fail([d](const json::Node& node) { d->RejectWithError(500, node.Write()); });
}

// One client's worth of reactors: routes that answer at once, one that
// answers later, and the HTTP reactor over them.
struct Client {
  Client() : http(core, *resources, store) {
    core.AddRoute("echo", [](const rpc::Function& fn) { return fn.args; });
    core.AddRoute("fail",
                  [](const rpc::Function&) -> std::string { throw std::runtime_error("no"); });
    core.AddRoute("later", [this](const rpc::Function& fn) {
      later.push_back(std::make_shared<rpc::ReactorDeferred>(fn.route));
      laterArgs.push_back(fn.args);
      return later.back();
    });
    interceptor.SetRequestHandler(
        [this](const chromium::IBrowser::Request& request, std::shared_ptr<rpc::HttpDeferred> d) {
          Serve(request, d);
        });
  }

  void Serve(const chromium::IBrowser::Request& request,
             const std::shared_ptr<rpc::HttpDeferred>& d) {
    const std::string path = request.path;
    if (path.rfind("/r/call/", 0) == 0) {
      Answer(http.Call(request.query, request.postdata), d);
    } else if (path.rfind("/r/trace/", 0) == 0) {
      Answer(http.TraceJsonFile(rpc::Trace(nullptr, 1, QueryText(request.query, "obj"))), d);
    } else if (path.rfind("/r/", 0) == 0) {
      d->RejectWithError(404, "no route");
    } else {
      int status = 0;
      std::string body, mime;
      if (http.GetResourceFile(path, status, body, mime)) {
        d->ResolveWithContent(body, mime);
      } else {
        d->RejectWithError(status, body);
      }
    }
  }

  // Settles what waited: progress, then done or failed by turns.
  void SettleLater() {
    for (size_t i = 0; i < later.size(); ++i) {
      later[i]->Notify(laterArgs[i]);
      if (i % 2) {
        later[i]->Reject(laterArgs[i]);
      } else {
        later[i]->Resolve(laterArgs[i]);
      }
    }
    later.clear();
  }

  dm::Store store{2, "game"};
  rpc::CoreReactor core;
  rpc::HttpReactor http;
  chromium::RequestInterceptor interceptor;
  std::vector<rpc::ReactorDeferredPtr> later;
  std::vector<json::Node> laterArgs;
};

void ReadAll(chromium::Response& response, int slice) {
  // The browser keeps the continuation: a reply settled later calls it.
  const auto resumed = std::make_shared<bool>(false);
  response.ProcessRequest([resumed] { *resumed = true; });
  if (!*resumed) return;  // still waiting for a later reply
  chromium::Response::Head head;
  int64_t length = 0;
  response.GetResponseHeaders(head, length);
  std::vector<char> buffer(size_t(std::max(slice, 1)));
  int read = -1;
  if (slice <= 0) {
    // Asked for nothing, the browser gets nothing, and the answer stays.
    response.ReadResponse(buffer.data(), slice, read);
    if (read != 0) fuzz::Fault("a read of no bytes gave some");
    return;
  }
  int64_t total = 0;
  while (response.ReadResponse(buffer.data(), slice, read)) {
    if (read <= 0 || read > slice) fuzz::Fault("a read gave other than it was asked");
    total += read;
  }
  if (total != length) fuzz::Fault("the reads differ from the answer's length");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SetUpProcess();
  WriteMods();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Slices from -8 to 247 bytes: none, odd and larger than most answers.
  const int slice = int(data[0]) - 8;
  const std::vector<std::string> lines = fuzz::Split(data + 1, size - 1, '\n');
  Client client;
  std::vector<std::shared_ptr<chromium::Response>> waiting;
  for (size_t i = 0; i < lines.size(); i += 2) {
    chromium::RequestInterceptor::PostData body;
    if (i + 1 < lines.size() && !lines[i + 1].empty()) {
      const auto& text = lines[i + 1];
      body = fuzz::Split(reinterpret_cast<const uint8_t*>(text.data()), text.size(), '\1');
    }
    const std::shared_ptr<chromium::Response> response =
        client.interceptor.Intercept(lines[i], body);
    if (!response) fuzz::Fault("a request with a handler got no response");
    waiting.push_back(response);
  }
  client.SettleLater();
  client.http.FlushEvents();
  for (const auto& response : waiting) ReadAll(*response, slice);
  return 0;
}
