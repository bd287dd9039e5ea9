// Remote calls between a client and a server in one process, with the frames
// between them in the fuzzer's hands. The input is steps, each a byte of
// its kind, a two-byte little-endian length and that many bytes: a request
// frame for the server's protobuf reactor, an update frame for the client's
// protobuf router, a call, trace or untrace made on the client (route,
// arguments and object split at byte 1), the honest traffic delivered both
// ways, or the server's waiting calls settled. So replies come for calls
// never made, ids repeat, and bodies are of every type.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/config.h"
#include "fuzz_support.h"
#include "lib/json/node.h"
#include "lib/rpc/core_reactor.h"
#include "lib/rpc/i_router.h"
#include "lib/rpc/protobuf_reactor.h"
#include "lib/rpc/protobuf_router.h"
#include "lib/rpc/reactor_deferred.h"
#include "lib/rpc/request.h"
#include "protocols/requests.h"
#include "protocols/tesseract.pb.h"
#include "protocols/update_dispatch.h"

namespace fuzz = veldrin::fuzz;
namespace json = veldrin::json;
namespace protocol = veldrin::protocol;
namespace proto = veldrin::tesseract::protocol;
namespace rpc = veldrin::rpc;

namespace {

json::Node ParseOr(const std::string& text, json::Node fallback) {
  json::Node node;
  std::string error;
  return json::Node::Parse(text, node, error) ? node : fallback;
}

// Traces of the server that stay installed until removed, notified once.
class TraceRouter final : public rpc::IRouter {
 public:
  rpc::ReactorDeferredPtr Call(const rpc::Function&) override { return nullptr; }
  rpc::ReactorDeferredPtr InstallTrace(const rpc::Trace& trace) override {
    auto deferred = std::make_shared<rpc::ReactorDeferred>("trace " + trace.object);
    json::Node state;
    state.Set<std::string>("object", trace.object);
    deferred->Notify(state);
    traces.push_back(deferred);
    return deferred;
  }
  rpc::ReactorDeferredPtr RemoveTrace(const rpc::UnTrace& untrace) override {
    auto deferred = std::make_shared<rpc::ReactorDeferred>("untrace " + untrace.object);
    deferred->ResolveWithMsg(untrace.object);
    return deferred;
  }
  std::vector<rpc::ReactorDeferredPtr> traces;
};

class Game : public protocol::RequestHandler, public protocol::UpdateHandler {
 public:
  Game() {
    server.AddRoute("echo", [](const rpc::Function& fn) { return fn.args; });
    server.AddRoute("text", [](const rpc::Function& fn) { return fn.args.Write(); });
    server.AddRoute("refuses", [](const rpc::Function&) { return false; });
    server.AddRoute("throws", [](const rpc::Function&) -> bool { throw std::runtime_error("no"); });
    server.AddRoute("later", [this](const rpc::Function& fn) {
      later.push_back(std::make_shared<rpc::ReactorDeferred>(fn.route));
      laterArgs.push_back(fn.args);
      return later.back();
    });
    server.AddRouter(traces);
    router = std::make_shared<rpc::ProtobufRouter>([this](const proto::Request& request) {
      toServer.push_back(request.SerializeAsString());
      return true;
    });
    client.SetRemoteRouter(router);
    reactor = std::make_shared<rpc::ProtobufReactor>(server, [this](const proto::Update& update) {
      toClient.push_back(update.SerializeAsString());
      return true;
    });
  }

  // Settling what is left may still send frames.
  ~Game() override {
    router.reset();
    reactor.reset();
  }

  void ToServer(const std::string& bytes) {
    proto::Request request;
    if (request.ParseFromString(bytes)) protocol::DispatchRequest(request, *this);
  }
  void ToClient(const std::string& bytes) {
    proto::Update update;
    if (update.ParseFromString(bytes)) protocol::DispatchUpdate(update, *this);
  }

  // What each side sent, delivered, until nothing more comes.
  void Deliver() {
    for (int round = 0; round < 64 && !(toServer.empty() && toClient.empty()); ++round) {
      std::vector<std::string> requests = std::move(toServer);
      std::vector<std::string> updates = std::move(toClient);
      toServer.clear();
      toClient.clear();
      for (const std::string& bytes : requests) ToServer(bytes);
      for (const std::string& bytes : updates) ToClient(bytes);
    }
  }

  void Listen(const rpc::ReactorDeferredPtr& deferred) {
    if (!deferred) return;
    // Reading what arrives is all a page does with it.
    deferred->Progress(rpc::ReactorDeferred::JsonCb([](const json::Node& n) { n.Write(); }));
    deferred->Done(rpc::ReactorDeferred::JsonCb([](const json::Node& n) { n.Write(); }));
    deferred->Fail(rpc::ReactorDeferred::JsonCb([](const json::Node& n) { n.Write(); }));
    kept.push_back(deferred);
  }

  void ClientStep(uint8_t kind, const std::vector<std::string>& parts) {
    const std::string& first = parts[0];
    const std::string second = parts.size() > 1 ? parts[1] : std::string();
    try {
      if (kind == 2) {
        rpc::Function fn;
        fn.route = first;
        fn.args = ParseOr(second, json::Node(json::JSON_ARRAY));
        if (parts.size() > 2) fn.object = parts[2];
        Listen(client.Call(fn));
      } else if (kind == 3) {
        rpc::Trace trace(nullptr, rpc::Function().call_id, first);
        traceIds.push_back(trace.call_id);
        Listen(client.InstallTrace(trace));
      } else {
        const int32_t id = traceIds.empty() ? int32_t(first.size()) : traceIds.back();
        if (!traceIds.empty()) traceIds.pop_back();
        Listen(client.RemoveTrace(rpc::UnTrace(nullptr, id, first)));
      }
    } catch (const std::exception&) {
      // Nobody answered: the caller hears of it at once.
    }
  }

  // Progress with the step's bytes as JSON, then done or failed by turns.
  void SettleLater(const std::string& bytes) {
    json::Node text;
    text.Set<std::string>("text", bytes);
    const json::Node value = ParseOr(bytes, text);
    for (size_t i = 0; i < later.size(); ++i) {
      later[i]->Notify(value);
      if (i % 2) {
        later[i]->Reject(laterArgs[i]);
      } else {
        later[i]->Resolve(value);
      }
    }
    later.clear();
    laterArgs.clear();
    for (const auto& trace : traces->traces) trace->Notify(value);
  }

  rpc::CoreReactor client;
  rpc::CoreReactor server;
  std::shared_ptr<TraceRouter> traces = std::make_shared<TraceRouter>();
  std::shared_ptr<rpc::ProtobufRouter> router;
  std::shared_ptr<rpc::ProtobufReactor> reactor;
  rpc::SessionPtr session = std::make_shared<rpc::Session>(rpc::Session{"player_1"});
  std::vector<std::string> toServer;
  std::vector<std::string> toClient;
  std::vector<rpc::ReactorDeferredPtr> later;
  std::vector<json::Node> laterArgs;
  std::vector<rpc::ReactorDeferredPtr> kept;
  std::vector<int32_t> traceIds;

 private:
  void OnPostCommandRequest(const proto::PostCommandRequest& request) override {
    reactor->Dispatch(session, request);
  }
  void OnFinishedUpdate(const proto::FinishedUpdate&) override {}
  void OnBeginUpdate(const proto::BeginUpdate&) override {}
  void OnSetServerTick(const proto::SetServerTick&) override {}
  void OnAllocObjects(const proto::AllocObjects&) override {}
  void OnUpdateObjectsInfo(const proto::UpdateObjectsInfo&) override {}
  void OnUpdateObject(const proto::UpdateObject&) override {}
  void OnRemoveObjects(const proto::RemoveObjects&) override {}
  void OnUpdateDebugShapes(const proto::UpdateDebugShapes&) override {}
  void OnEndUpdate() override {}
  void OnPostCommandReply(const proto::PostCommandReply& reply) override {
    if (router) router->OnReply(reply);
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SetUpProcess();
  veldrin::core::Config::GetInstance().Set("enable_remote_traces", true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Game game;
  const uint8_t* end = data + size;
  while (end - data >= 3) {
    const uint8_t kind = data[0] % 7;
    const size_t length = std::min(size_t(data[1]) | size_t(data[2]) << 8, size_t(end - data - 3));
    const std::string bytes(reinterpret_cast<const char*>(data) + 3, length);
    data += 3 + length;
    switch (kind) {
      case 0:
        game.ToServer(bytes);
        break;
      case 1:
        game.ToClient(bytes);
        break;
      case 5:
        game.Deliver();
        break;
      case 6:
        game.SettleLater(bytes);
        break;
      default:
        game.ClientStep(
            kind, fuzz::Split(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), '\1'));
        break;
    }
  }
  game.SettleLater("null");
  game.Deliver();
  return 0;
}
