// Remote calls: local dispatch through the core reactor beside calling the
// route's function; deferred life cycles beside plain std::functions; calls
// to a server route over a loopback socket beside the same frames through
// the queues alone, with snappy's share of a reply; calls a Lua module
// serves beside the conversions and the protected call they are made of.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <snappy.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/config.h"
#include "core/log.h"
#include "include/protocol.h"
#include "lib/lua/dynload_lua.h"
#include "lib/lua/luabind.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/rpc/core_reactor.h"
#include "lib/rpc/lua/lua_module_router.h"
#include "lib/rpc/lua/lua_rpc.h"
#include "lib/rpc/protobuf_reactor.h"
#include "lib/rpc/protobuf_router.h"
#include "protocols/command_reply.h"
#include "protocols/requests.h"
#include "protocols/update_dispatch.h"
#include "support/run_benchmarks.h"

namespace {

namespace proto = veldrin::tesseract::protocol;
namespace rpc = veldrin::rpc;
namespace json = veldrin::json;
using boost::asio::ip::tcp;
using veldrin::protocol::RecvQueue;
using veldrin::protocol::SendQueue;

// Cases that work in rounds share this count, so an iteration of one covers as many calls as an
// iteration of another and their times compare directly. Snappy's time as a share of a loopback
// round relies on this too.
constexpr int kCallsPerRound = 10000;

// A route's own work: answer with its argument count.
std::string Answer(const rpc::Function& fn) { return std::to_string(fn.args.GetSize()); }

// The benchmark's argument, 0 or 5, becomes the level of both log categories a dispatch can touch,
// so the two runs show what logging adds to the same call.
void BM_CoreReactorDispatch(benchmark::State& state) {
  auto& rpcLog = veldrin::log::categories.rpc;
  auto& deferredLog = veldrin::log::categories.deferred;
  const uint32_t oldRpc = rpcLog.level, oldDeferred = deferredLog.level;
  rpcLog.level = deferredLog.level = uint32_t(state.range(0));
  rpc::CoreReactor reactor;
  reactor.AddRoute("answer", Answer);
  rpc::Function fn;
  fn.route = "answer";
  // The function object is built once and reused. What is timed is the dispatch, the route's work,
  // and making and dropping the returned deferred, to which no callback is attached.
  for (auto _ : state) benchmark::DoNotOptimize(reactor.Call(fn));
  // The categories are shared by the whole process, so without this the last argument's level
  // would carry over into the cases that run later.
  rpcLog.level = oldRpc;
  deferredLog.level = oldDeferred;
}
BENCHMARK(BM_CoreReactorDispatch)->Arg(0)->Arg(5);

void BM_BaselineRouteFunction(benchmark::State& state) {
  rpc::Function fn;
  fn.route = "answer";
  // Held in a std::function, so the baseline pays for an indirect call as well and the compiler is
  // less able to fold Answer into the loop.
  const std::function<std::string(const rpc::Function&)> route = Answer;
  for (auto _ : state) benchmark::DoNotOptimize(route(fn));
}
BENCHMARK(BM_BaselineRouteFunction);

void BM_DeferredCycle(benchmark::State& state) {
  int fired = 0;
  for (auto _ : state) {
    // A new deferred per iteration puts its allocation, the storing of three callbacks, the
    // resolving and the destruction all inside the timing. The callbacks are attached before
    // Resolve, so it finds them waiting.
    auto deferred = std::make_shared<rpc::ReactorDeferred>("bench");
    deferred->Done(rpc::ReactorDeferred::DoneCb([&fired](const std::string&) { ++fired; }));
    deferred->Fail(rpc::ReactorDeferred::FailCb([&fired](const std::string&) { ++fired; }));
    deferred->Always([&fired] { ++fired; });
    deferred->Resolve(std::string("[]"));
  }
  benchmark::DoNotOptimize(fired);
}
BENCHMARK(BM_DeferredCycle);

// Stores three callbacks but calls only the first and `always`, so `fired` rises by two per
// iteration. The second is stored and destroyed without a call, as a failure callback is when the
// call succeeds.
void BM_BaselineThreeFunctions(benchmark::State& state) {
  int fired = 0;
  const std::string value = "[]";
  for (auto _ : state) {
    std::vector<std::function<void(const std::string&)>> callbacks;
    callbacks.emplace_back([&fired](const std::string&) { ++fired; });
    callbacks.emplace_back([&fired](const std::string&) { ++fired; });
    std::function<void()> always = [&fired] { ++fired; };
    callbacks[0](value);
    always();
    // Lets the vector's storage escape, so the compiler can't drop the container or the callback
    // that is never called.
    benchmark::DoNotOptimize(callbacks.data());
  }
  benchmark::DoNotOptimize(fired);
}
BENCHMARK(BM_BaselineThreeFunctions);

// Passed to Process as its timer. It never reports expiry, so elapsed time can't be what ends a
// read.
struct NoDeadline {
  bool Expired() const { return false; }
};

// A connected pair on one I/O context, with a queue of each kind on each
// side.
struct Link {
  Link() {
    // Port 0 lets the system pick a free port, so runs side by side don't collide; the client then
    // asks the acceptor for the port it got.
    tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    // Connecting before accepting works on a single thread because the acceptor is already
    // listening: the system completes the connection and keeps it pending until accept takes it.
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
    // Without this on both ends, small frames could be held back until earlier ones are
    // acknowledged, and the benchmark would measure that wait.
    client.set_option(tcp::no_delay(true));
    server.set_option(tcp::no_delay(true));
  }
  void Poll() {
    io.poll();
    // When poll runs out of work it leaves the context stopped, and a later poll would then return
    // at once without running anything. Restart clears that state.
    io.restart();
  }
  // Declared first because the sockets are built on it; members are destroyed in reverse order, so
  // it also outlives them and the queues.
  boost::asio::io_context io;
  tcp::socket server{io};
  tcp::socket client{io};
  // The four queues are made by member initializers, before the constructor's body runs, so they
  // receive sockets that are not yet connected.
  std::shared_ptr<SendQueue> clientSend = SendQueue::Create(client, "client");
  std::shared_ptr<SendQueue> serverSend = SendQueue::Create(server, "server");
  std::shared_ptr<RecvQueue> clientRecv = std::make_shared<RecvQueue>(client, "client");
  std::shared_ptr<RecvQueue> serverRecv = std::make_shared<RecvQueue>(server, "server");
  NoDeadline timer;
};

// About 1 KB of JSON that does not repeat itself.
json::Node KilobyteResult() {
  json::Node result(json::JSON_ARRAY);
  // Steps through multiples of 7919, wrapped at 100003: 0, 7919, 15838 and so on up to 95028, then
  // 2944 for i = 13. The text is written anew for each size test, which is affordable only because
  // this runs during setup.
  for (int i = 0; result.Write().size() < 1024; ++i) result.Add(i * 7919 % 100003);
  return result;
}

// Client and server over the link: the client's reactor has only the
// remote router; the server route answers at once.
class Sides : public veldrin::protocol::RequestHandler, public veldrin::protocol::UpdateHandler {
 public:
  Sides() {
    // Both send lambdas hold a plain `this`, so a Sides must stay at one address while its router
    // and reactor can still push.
    router_ = std::make_shared<rpc::ProtobufRouter>(
        [this](const proto::Request& request) { return link_.clientSend->Push(request); });
    client_.SetRemoteRouter(router_);
    reactor_ = std::make_shared<rpc::ProtobufReactor>(
        server_, [this](const proto::Update& update) { return link_.serverSend->Push(update); });
    const json::Node result = KilobyteResult();
    // The route keeps its own copy of the prepared node, so a call pays for copying the result,
    // not for building it.
    server_.AddRoute("kilobyte", [result](const rpc::Function&) { return result; });
  }

  // `count` calls, all sent before the first reply is read.
  void Round(int count) {
    // The callbacks hold a reference to this local. That works because Round returns only after
    // `done` reaches `count`, which also means each call has to succeed for the loop to end.
    int done = 0;
    for (int i = 0; i < count; ++i) {
      rpc::Function fn;
      fn.route = "kilobyte";
      // Replies are read only in Pass, so no reply can arrive between Call and the attaching of
      // this callback.
      client_.Call(fn)->Done(rpc::ReactorDeferred::DoneCb([&done](const std::string&) { ++done; }));
    }
    while (done < count) Pass();
  }

 private:
  // One trip around the link: requests out, server routes run and queue replies, replies out,
  // client callbacks run. It needn't carry the whole round, so Round repeats it until all calls
  // are counted.
  void Pass() {
    SendQueue::Flush(link_.clientSend);
    link_.Poll();
    proto::Request request;
    link_.serverRecv->Process<proto::Request>(
        request,
        [this](const proto::Request& r) {
          veldrin::protocol::DispatchRequest(r, *this);
          return true;
        },
        link_.timer);
    SendQueue::Flush(link_.serverSend);
    // Both sockets share one context, so a single poll can run the handlers of the sending and the
    // receiving side. The replies flushed just above can thus reach the client in the same pass.
    link_.Poll();
    proto::Update update;
    link_.clientRecv->Process<proto::Update>(
        update,
        [this](const proto::Update& u) {
          veldrin::protocol::DispatchUpdate(u, *this);
          return true;
        },
        link_.timer);
  }

  void OnPostCommandRequest(const proto::PostCommandRequest& request) override {
    reactor_->Dispatch(session_, request);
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
  // Closes the circle: the router that sent the request receives its reply and settles the
  // deferred, whose callback raises `done` in Round.
  void OnPostCommandReply(const proto::PostCommandReply& reply) override {
    router_->OnReply(reply);
  }

  // Declared before the router and reactor, whose lambdas push into its queues, so it is destroyed
  // after them. Likewise server_ precedes the reactor that is constructed with it.
  Link link_;
  rpc::CoreReactor client_;
  rpc::CoreReactor server_;
  std::shared_ptr<rpc::ProtobufRouter> router_;
  std::shared_ptr<rpc::ProtobufReactor> reactor_;
  rpc::SessionPtr session_ = std::make_shared<rpc::Session>(rpc::Session{"player_1"});
};

void BM_LoopbackCalls(benchmark::State& state) {
  Sides sides;
  for (auto _ : state) sides.Round(kCallsPerRound);
  state.SetItemsProcessed(state.iterations() * kCallsPerRound);
}
// Wall time is used because part of the work of moving bytes over loopback may not be charged to
// this thread's CPU time.
BENCHMARK(BM_LoopbackCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same request and reply frames, built once, through the queues alone.
void BM_BaselineQueuedFrames(benchmark::State& state) {
  Link link;
  proto::Request request;
  // Each request and reply in this case carries the id 1, which is enough because nothing here
  // matches replies to calls.
  veldrin::protocol::BuildCallRequest(request, 1, "", "kilobyte", "[]");
  proto::Update reply;
  veldrin::protocol::BuildCommandReply(reply, 1, proto::PostCommandReply::DONE,
                                       KilobyteResult().Write());
  int served = 0, answered = 0;
  // Both handlers are made into std::functions once, before the loop, so no conversion is repeated
  // on each Process call.
  const std::function<bool(const proto::Request&)> serve = [&](const proto::Request&) {
    ++served;
    return link.serverSend->Push(reply);
  };
  const std::function<bool(const proto::Update&)> answer = [&](const proto::Update&) {
    return ++answered, true;
  };
  for (auto _ : state) {
    served = answered = 0;
    for (int i = 0; i < kCallsPerRound; ++i) link.clientSend->Push(request);
    // The same steps as Sides::Pass, but without dispatch, router, reactor or deferreds, so the
    // difference between the two cases is the cost of those layers.
    while (answered < kCallsPerRound) {
      SendQueue::Flush(link.clientSend);
      link.Poll();
      proto::Request in;
      link.serverRecv->Process<proto::Request>(in, serve, link.timer);
      SendQueue::Flush(link.serverSend);
      link.Poll();
      proto::Update out;
      link.clientRecv->Process<proto::Update>(out, answer, link.timer);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCallsPerRound);
}
BENCHMARK(BM_BaselineQueuedFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

// Snappy's share of a round: compressing and uncompressing its replies.
void BM_SnappyReplies(benchmark::State& state) {
  const std::string text = KilobyteResult().Write();
  // Kept across calls so that the strings reuse their capacity; after the first call the loop
  // measures snappy rather than allocation.
  std::string compressed, back;
  for (auto _ : state) {
    for (int i = 0; i < kCallsPerRound; ++i) {
      snappy::Compress(text.data(), text.size(), &compressed);
      snappy::Uncompress(compressed.data(), compressed.size(), &back);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCallsPerRound);
}
BENCHMARK(BM_SnappyReplies)->Unit(benchmark::kMillisecond)->UseRealTime();

// The folder of the Lua side's settings and mod, this process's own.
std::filesystem::path LuaRoot() {
  // The process id keeps simultaneous runs apart, and the path is the same on each call, so main
  // can delete the folder without a LuaSide.
  return std::filesystem::temp_directory_path() / ("bench_rpc_" + std::to_string(::getpid()));
}

// A "server" host over a mod whose manifest declares one function for the
// server; made once, on first use.
class LuaSide {
 public:
  static LuaSide& Get() {
    // Never deleted, so the host is not torn down during static destruction. A run whose filter
    // leaves out the Lua cases never creates it.
    static LuaSide* side = new LuaSide();
    return *side;
  }

  rpc::Function AddCall() const {
    json::Node args(json::JSON_ARRAY);
    args.Add(1);
    args.Add(2);
    // The part before the colon is the mod's folder, the part after it the function's key in the
    // manifest. With arguments 1 and 2 the handler returns a table holding 3.
    return rpc::Function(nullptr, rpc::NextCallId(), "benchmod:add", args);
  }

  veldrin::lua::ScriptHost& host() { return *host_; }
  rpc::LuaModuleRouter& router() { return *router_; }

 private:
  LuaSide() {
    const std::filesystem::path root = LuaRoot();
    // A folder an earlier process of the same id left holds files of its own.
    std::filesystem::remove_all(root);
    // Set before the configuration and the host are created, and overriding any inherited value,
    // so the benchmark keeps to its own data directory.
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    const std::filesystem::path mod = root / "mods" / "benchmod";
    std::filesystem::create_directories(mod);
    // Each temporary stream closes at the end of its statement, so the files are complete on disk
    // before Config loads. The folders come first because a stream doesn't create them.
    std::ofstream(root / "brindlemoor.json") << "{}";
    std::ofstream(mod / "manifest.json") << R"({"info": {"version": 3}, "functions": {)"
                                         << R"("add": {"endpoint": "server", )"
                                         << R"("controller": "benchmod/handler.lua"}}})";
    std::ofstream(mod / "handler.lua")
        << "return function()\n"
        << "  return { add = function(self, session, future, a, b) return { a + b } end }\n"
        << "end\n";
    // A named, mutable string because argv needs char pointers that stay valid throughout Load.
    std::string rootArgument = "root-dir=" + root.string();
    char program[] = "bench_rpc";
    char* argv[] = {program, rootArgument.data()};
    veldrin::core::Config::GetInstance().Load(2, argv);
    veldrin::lua::detail::LoadLuaRuntime([](const char*, bool fallback) { return fallback; });
    host_ = std::make_unique<veldrin::lua::ScriptHost>("server");
    // reactor_ already exists, made by its member initializer, while host_ and router_ are empty
    // until this body assigns them. The runtime must be loaded before the host, and the host made
    // before it is opened here or given to the router.
    veldrin::lua::rpc::Open(host_->GetInterpreter(), reactor_);
    router_ = std::make_shared<rpc::LuaModuleRouter>(host_.get(), "server");
  }

  std::shared_ptr<rpc::CoreReactor> reactor_ = std::make_shared<rpc::CoreReactor>();
  std::unique_ptr<veldrin::lua::ScriptHost> host_;
  // Holds a bare pointer to the host, so it is declared last and destroyed first.
  std::shared_ptr<rpc::LuaModuleRouter> router_;
};

void BM_LuaRouterCalls(benchmark::State& state) {
  LuaSide& side = LuaSide::Get();
  const rpc::Function fn = side.AddCall();
  int done = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCallsPerRound; ++i) {
      side.router().Call(fn)->Done(
          rpc::ReactorDeferred::DoneCb([&done](const std::string&) { ++done; }));
    }
  }
  benchmark::DoNotOptimize(done);
  state.SetItemsProcessed(state.iterations() * kCallsPerRound);
}
BENCHMARK(BM_LuaRouterCalls)->Unit(benchmark::kMillisecond);

// What the router cannot do without: the arguments into Lua, a protected
// call of a handler made once, and its result back to JSON.
void BM_BaselineLuaCallParts(benchmark::State& state) {
  LuaSide& side = LuaSide::Get();
  veldrin::lua::ScriptHost& host = side.host();
  const rpc::Function fn = side.AddCall();
  lua_State* L = host.GetCallbackThread();
  const luabind::object maker = host.RequireScript("benchmod/handler.lua");
  maker.push(L);
  host.ProtectedCall(L, 0, 1);
  // The object keeps its own reference to the handler table, so it stays valid after the pop below
  // takes the table off the stack.
  const luabind::object handler(luabind::from_stack(L, -1));
  lua_pop(L, 1);
  const luabind::object add = handler["add"];
  size_t written = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCallsPerRound; ++i) {
      // Pushes the function, then the handler as `self`, nil for both session and future, then the
      // converted arguments, in the order the script's `add` declares them.
      add.push(L);
      handler.push(L);
      lua_pushnil(L);
      lua_pushnil(L);
      for (const json::Node& arg : fn.args) host.JsonToLua(arg).push(L);
      // Three fixed arguments plus the call's own: 2 + 3 = 5 here. The call leaves one result, and
      // popping it returns the stack to its earlier height, so it doesn't grow over the loop.
      host.ProtectedCall(L, static_cast<int>(fn.args.GetSize()) + 3, 1);
      const luabind::object result(luabind::from_stack(L, -1));
      lua_pop(L, 1);
      written += host.LuaToJson(result).Write().size();
    }
  }
  benchmark::DoNotOptimize(written);
  state.SetItemsProcessed(state.iterations() * kCallsPerRound);
}
BENCHMARK(BM_BaselineLuaCallParts)->Unit(benchmark::kMillisecond);

// Each row names a case, its baseline and, where there is a goal, the highest ratio between them.
// The snappy row has no limit because its ratio only shows which share of a loopback round
// compression takes.
const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_CoreReactorDispatch", "BM_BaselineRouteFunction", 3.0},
    {"BM_DeferredCycle", "BM_BaselineThreeFunctions", 3.0},
    {"BM_LoopbackCalls", "BM_BaselineQueuedFrames", 2.0},
    {"BM_SnappyReplies", "BM_LoopbackCalls"},
    {"BM_LuaRouterCalls", "BM_BaselineLuaCallParts", 2.0},
};

}  // namespace

int main(int argc, char** argv) {
  const int status = veldrin::bench::RunBenchmarks(argc, argv, kPairings);
  std::error_code ignored;
  // The error_code overload doesn't throw on a file system error, so a failed cleanup can't
  // replace the benchmarks' status; a folder that was never made is no error either.
  std::filesystem::remove_all(LuaRoot(), ignored);
  return status;
}
