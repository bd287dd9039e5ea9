// A server store of 10^5 objects replicated into a client store over a
// loopback TCP connection, the client on a thread of its own as in the
// engine: the first full update, then rounds of changes. End to end: the
// change notices, the streamer's messages, the framing and the socket, the
// client's parse and the receiver's apply; the first update is read against
// a save of the same store. Then a mixed store of that size saved to a file
// and loaded back. Wall-clock times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "client/core/replica_client.h"
#include "dm/boxed.h"
#include "dm/region_boxes.h"
#include "dm/store.h"
#include "dm/streamer.h"
#include "include/protocol.h"
#include "lib/json/node.h"
#include "lib/lua/tests/runtime_fixture.h"
#include "protocols/tesseract.pb.h"
#include "protocols/updates.h"
#include "support/run_benchmarks.h"

namespace {

namespace client = veldrin::client;
namespace csg = veldrin::csg;
namespace dm = veldrin::dm;
namespace json = veldrin::json;
namespace protocol = veldrin::protocol;
namespace tp = veldrin::tesseract::protocol;
using boost::asio::ip::tcp;
using Box = dm::Boxed<int, 5>;

constexpr int kObjects = 100000;
constexpr int kChangesPerFlush = 10000;
constexpr int kFlushes = 100;
// Updates the server sends ahead of the client's progress, as the server
// holds back a client with 10 unacknowledged updates.
constexpr int kWindow = 10;

void RegisterAllocators(dm::Store& store) {
  store.RegisterAllocator(Box::GetObjectTypeStatic(), [] { return std::make_shared<Box>(); });
}

std::string SaveFileName() {
  return (std::filesystem::temp_directory_path() /
          ("bench_store_save_" + std::to_string(::getpid()) + ".bin"))
      .string();
}

// The client: the engine's replica client, with the boxes among its
// types, on a thread of its own that sleeps on its connection between
// reads, as the engine's client does. `onApplied` runs on that thread
// after each update, so that a waiter can sleep too: a spinning waiter
// would take a core from the sync.
class Client {
 public:
  Client(const tcp::endpoint& server, std::function<void()> onApplied)
      : _onApplied(std::move(onApplied)) {
    veldrin::lua::testing::LoadRuntimeOnce();  // the replica's script host
    _thread = std::thread([this, port = server.port()] { Run(port); });
    {
      std::unique_lock<std::mutex> lock(_mutex);
      _changed.wait(lock, [this] { return _ready; });
    }
    if (!_replica) {
      _thread.join();
      throw std::runtime_error("the replica client cannot connect: " + _error);
    }
  }
  ~Client() {
    _stop = true;
    _thread.join();
  }

  int GetFinishedUpdates() const { return _finished.load(std::memory_order_acquire); }
  // Only once the updates sent so far are finished.
  const dm::Store& GetStore() const { return *_replica->GetStore(); }

 private:
  // Bounds the time the thread takes to notice a stop.
  static constexpr std::chrono::milliseconds kWaitSlice{5};

  void Run(uint16_t port) {
    client::ReplicaClient replica;
    replica.SetStoreTypes(RegisterAllocators);
    replica.OnUpdateApplied([this] {
      _finished.fetch_add(1, std::memory_order_release);
      _onApplied();
    });
    boost::system::error_code error;
    const bool connected = replica.Connect(port, error, 1);
    {
      std::lock_guard<std::mutex> lock(_mutex);
      if (connected) {
        _replica = &replica;
      } else {
        _error = error.message();
      }
      _ready = true;
    }
    _changed.notify_all();
    if (!connected) return;
    while (!_stop) {
      replica.Wait(kWaitSlice);
      replica.Pump();
    }
  }

  std::function<void()> _onApplied;
  const client::ReplicaClient* _replica = nullptr;
  std::string _error;
  std::mutex _mutex;
  std::condition_variable _changed;
  bool _ready = false;
  std::atomic<int> _finished{0};
  std::atomic<bool> _stop{false};
  std::thread _thread;
};

// The server: its store of boxes and its end of one client's connection.
class Server {
 public:
  Server() : _acceptor(_io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {
    RegisterAllocators(store);
    boxes.reserve(kObjects);
    for (int i = 0; i < kObjects; ++i) {
      boxes.push_back(store.AllocObject<Box>());
      boxes.back()->Set(i);
    }
  }

  std::unique_ptr<Client> Connect() {
    // Each applied update wakes the server's network loop.
    auto client = std::make_unique<Client>(_acceptor.local_endpoint(),
                                           [this] { boost::asio::post(_io, [] {}); });
    _socket = std::make_unique<tcp::socket>(_io);
    _acceptor.accept(*_socket);
    _socket->set_option(tcp::no_delay(true));
    sendQueue = protocol::SendQueue::Create(*_socket, "server");
    _sent = 0;
    return client;
  }

  // Closes the update the streamer just wrote and sends it; waits while
  // the client is a window behind.
  void SendUpdate(const Client& client) {
    tp::Update end;
    protocol::BuildEndUpdate(end);
    sendQueue->Push(end);
    protocol::SendQueue::Flush(sendQueue);
    ++_sent;
    WaitFor(client, _sent - kWindow);
  }
  void WaitForAll(const Client& client) { WaitFor(client, _sent); }
  // Once every send has completed, so that no write outlives the socket.
  void Disconnect() {
    while (SendsPending()) RunOneHandler();
    sendQueue.reset();
    _socket.reset();
  }

  dm::Store store{1, "game"};
  std::vector<std::shared_ptr<Box>> boxes;
  std::shared_ptr<protocol::SendQueue> sendQueue;

 private:
  // Sleeps on the network loop, which a completed send or the client's
  // notice of an applied update wakes.
  void WaitFor(const Client& client, int finished) {
    while (client.GetFinishedUpdates() < finished) RunOneHandler();
  }
  bool SendsPending() const {
    return sendQueue->GetBuffersFinished() < sendQueue->GetBuffersSent();
  }
  void RunOneHandler() {
    _io.restart();
    _io.run_one();
  }

  boost::asio::io_context _io;
  // Without it a loop with nothing in flight would return at once.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> _work{
      _io.get_executor()};
  tcp::acceptor _acceptor;
  std::unique_ptr<tcp::socket> _socket;
  int _sent = 0;
};

void BM_FirstFullUpdate(benchmark::State& state) {
  Server server;
  // The server's share: the update built and handed to the socket.
  double serverSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Client> client = server.Connect();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto streamer = std::make_unique<dm::Streamer>(server.store, 1000, server.sendQueue.get());
    streamer->Flush();
    server.SendUpdate(*client);
    serverSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    server.WaitForAll(*client);
    state.PauseTiming();
    if (client->GetStore().GetObjectCount() != size_t(kObjects))
      state.SkipWithError("incomplete replica");
    streamer.reset();
    server.Disconnect();
    client.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
  state.counters["server_ms"] =
      benchmark::Counter(serverSeconds * 1e3, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FirstFullUpdate)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Baseline: the server's store written to a file, every state in ascending
// id after the list of objects, each in its own frame: what the first update
// sends, without the envelopes, the socket and the client's side.
void BM_BaselineSaveSameStore(benchmark::State& state) {
  Server server;
  const std::string file = SaveFileName();
  std::string error;
  for (auto _ : state) {
    if (!server.store.Save(file, error)) state.SkipWithError(error.c_str());
  }
  std::filesystem::remove(file);
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_BaselineSaveSameStore)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ChangesPerFlush(benchmark::State& state) {
  Server server;
  std::unique_ptr<Client> client = server.Connect();
  dm::Streamer streamer(server.store, 1000, server.sendQueue.get());
  streamer.Flush();
  server.SendUpdate(*client);
  server.WaitForAll(*client);
  // Distinct boxes within a flush, so that every change is a message.
  std::vector<size_t> order(kObjects);
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  int value = 0;
  size_t next = 0;
  for (auto _ : state) {
    for (int flush = 0; flush < kFlushes; ++flush) {
      for (int change = 0; change < kChangesPerFlush; ++change) {
        server.boxes[order[next]]->Set(++value);
        next = (next + 1) % order.size();
      }
      streamer.Flush();
      server.SendUpdate(*client);
    }
    server.WaitForAll(*client);
  }
  const auto* replica = dynamic_cast<const Box*>(
      client->GetStore().FetchStaticObject(server.boxes[0]->GetObjectId()));
  if (!replica || replica->Get() != server.boxes[0]->Get()) state.SkipWithError("replica differs");
  server.Disconnect();
  state.SetItemsProcessed(state.iterations() * kFlushes * kChangesPerFlush);
}
BENCHMARK(BM_ChangesPerFlush)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

using JsonBox = dm::Boxed<json::Node, 1027>;

void AllowSavedTypes(dm::Store& store) {
  RegisterAllocators(store);
  store.RegisterAllocator(1024, [] { return std::make_shared<dm::Region3iBox>(); });
  store.RegisterAllocator(1027, [] { return std::make_shared<JsonBox>(); });
}

// The save file of a 10^5-object store, written and read back: half
// numbers, a quarter regions of four boxes, a quarter small documents.
struct SavedStore {
  SavedStore() {
    AllowSavedTypes(store);
    for (int i = 0; i < kObjects; ++i) {
      if (i % 2 == 0) {
        auto box = store.AllocObject<Box>();
        box->Set(i);
        objects.push_back(box);
      } else if (i % 4 == 1) {
        auto box = store.AllocObject<dm::Region3iBox>();
        box->Modify([i](csg::Region3i& region) {
          for (int k = 0; k < 4; ++k) {
            const csg::Point3i low(k * 4, i % 64, 0);
            region.Add(csg::Cube3i(low, low + csg::Point3i(2, 3, 5), k));
          }
        });
        objects.push_back(box);
      } else {
        auto box = store.AllocObject<JsonBox>();
        json::Node document;
        document.Set<std::string>("uri", "brindlemoor:entity:" + std::to_string(i));
        document.Set<int>("position.x", i);
        document.Set<int>("position.y", -i);
        box->Set(document);
        objects.push_back(box);
      }
    }
  }
  dm::Store store{1, "game"};
  std::vector<std::shared_ptr<dm::Object>> objects;
};

void BM_StoreSave(benchmark::State& state) {
  SavedStore saved;
  const std::string file = SaveFileName();
  std::string error;
  for (auto _ : state) {
    if (!saved.store.Save(file, error)) state.SkipWithError(error.c_str());
  }
  state.SetBytesProcessed(state.iterations() * std::filesystem::file_size(file));
  state.counters["file_MB"] = std::filesystem::file_size(file) / 1e6;
  std::filesystem::remove(file);
}
BENCHMARK(BM_StoreSave)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StoreLoad(benchmark::State& state) {
  const std::string file = SaveFileName();
  {
    SavedStore saved;
    std::string error;
    if (!saved.store.Save(file, error)) state.SkipWithError(error.c_str());
  }
  for (auto _ : state) {
    dm::Store store{1, "game"};
    AllowSavedTypes(store);
    dm::Store::ObjectMap objects;
    std::string error;
    if (!store.Load(file, error, objects, nullptr)) state.SkipWithError(error.c_str());
    state.PauseTiming();
    objects.clear();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * std::filesystem::file_size(file));
  std::filesystem::remove(file);
}
BENCHMARK(BM_StoreLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_FirstFullUpdate", "BM_BaselineSaveSameStore", 1.5},
};

}  // namespace

int main(int argc, char** argv) { return veldrin::bench::RunBenchmarks(argc, argv, kPairings); }
