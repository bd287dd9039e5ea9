// The simulation server's own costs, each beside a baseline timed in the
// same run: an empty game step with 1,000 idle tasklets on the job list
// beside 1,000 plain virtual calls; the server's pass with 10^5 objects and
// 10^4 changes per tick beside the streamer's flush of the same changes
// alone ("core_share" is the pass's share of a 50 ms tick); and 10^5 small
// requests read and dispatched in one pass beside parsing them alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "core/config.h"
#include "dm/boxed.h"
#include "dm/store.h"
#include "dm/streamer.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "protocols/loopback_peer.h"
#include "protocols/requests.h"
#include "protocols/send_queue.h"
#include "protocols/tesseract.pb.h"
#include "resources/resource_manager.h"
#include "simulation/client_links.h"
#include "simulation/job_runner.h"
#include "simulation/jobs/fair_task_scheduler.h"
#include "simulation/jobs/tasklet.h"
#include "simulation/remote_client.h"
#include "simulation/simulation.h"
#include "support/run_benchmarks.h"

namespace {

using namespace veldrin;
using boost::asio::ip::tcp;
namespace tp = tesseract::protocol;
using Box = dm::Boxed<int, 5>;

constexpr int kIdleTasklets = 1000;
constexpr int kObjects = 100000;
constexpr int kChangesPerTick = 10000;
constexpr int kRequests = 100000;
constexpr double kTickSeconds = 0.05;

// A configuration root and the fixture mods with an empty server module,
// made once for the program.
void PrepareOnce() {
  // Set before the work is done, so later servers in the same program reuse the root that the
  // first one made.
  static bool done = false;
  if (done) return;
  done = true;
  lua::testing::PrepareServerRoot("bench_simulation", "return { update = function(now) end }");
}

// The server with its acceptor, and the engine's client at the far end of
// one connection: a thread that writes what it is given and throws away
// what it reads.
class Server {
 public:
  Server() : acceptor_(io_, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {
    PrepareOnce();
    sim_ = std::make_unique<simulation::Simulation>(core::Config::GetInstance(),
                                                    res::ResourceManager::GetInstance());
    sim_->GetClients().Listen(acceptor_, io_);
    sim_->Start();
  }
  ~Server() {
    // The order matters: the flag is set, the shutdown wakes a reader blocked in read_some, and
    // only then can the join return. A benchmark that never connected has no reader and no open
    // socket, hence the joinable() test and the error code in place of an exception.
    stop_ = true;
    boost::system::error_code ignored;
    client_.shutdown(tcp::socket::shutdown_both, ignored);
    if (reader_.joinable()) reader_.join();
    sim_.reset();
  }

  void Connect() {
    boost::system::error_code error;
    protocol::BindLoopbackClient(client_, error);
    // The connection completes in the system's listen queue, before the server accepts it, so
    // connecting on the server's own thread does not deadlock. The last loop then processes
    // messages until the server lists the client.
    client_.connect(acceptor_.local_endpoint());
    // Reading starts before the server is asked to accept, so its output is drained from the start
    // and cannot fill the socket buffers.
    reader_ = std::thread([this] {
      std::vector<char> sink(1 << 20);
      boost::system::error_code readError;
      while (!stop_ && !readError) client_.read_some(boost::asio::buffer(sink), readError);
    });
    while (sim_->GetClients().GetRemoteClients().empty()) sim_->GetClients().ProcessMessages();
  }
  // Blocks until all bytes are handed to the socket. With more data than the buffers hold it
  // returns only if the server reads meanwhile, so large writes need a thread of their own.
  void Write(const std::string& bytes) { boost::asio::write(client_, boost::asio::buffer(bytes)); }

  simulation::Simulation& Get() { return *sim_; }

 private:
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::unique_ptr<simulation::Simulation> sim_;
  // The client has an io_context apart from the server's, so polling the server never runs
  // anything for the client. It is declared before the socket that is built from it.
  boost::asio::io_context clientIo_;
  tcp::socket client_{clientIo_};
  std::thread reader_;
  std::atomic<bool> stop_{false};
};

class IdleTasklet : public simulation::Tasklet {
 public:
  using Tasklet::Tasklet;
  std::string GetProgress() const override { return ""; }
  // Adds no work of its own, so the case measures what the job list and the base class cost per
  // tasklet.
  void Work(int now, bool smallStep) override { Tasklet::Work(now, smallStep); }
};

void BM_EmptyStep(benchmark::State& state) {
  Server server;
  simulation::Simulation& sim = server.Get();
  std::vector<std::unique_ptr<IdleTasklet>> tasklets;
  for (int i = 0; i < kIdleTasklets; ++i) {
    tasklets.push_back(std::make_unique<IdleTasklet>(sim.GetJobs().GetJobList(), "idle"));
  }
  tp::FinishedUpdate finished;
  sim.GetClients().ProcessFinishedUpdate(finished);  // the game runs from here on
  for (auto _ : state) sim.Step();
  // The tasklets were made on the server's job list, so they are destroyed while the server still
  // exists.
  tasklets.clear();
}
BENCHMARK(BM_EmptyStep)->Unit(benchmark::kMicrosecond);

struct Callee {
  // Needed because the objects are deleted through pointers to this base.
  virtual ~Callee() = default;
  virtual void Call(int now) = 0;
};
struct CountingCallee : Callee {
  void Call(int now) override { total += now; }
  int64_t total = 0;
};

void BM_BaselineVirtualCalls(benchmark::State& state) {
  std::vector<std::unique_ptr<Callee>> callees;
  for (int i = 0; i < kIdleTasklets; ++i) callees.push_back(std::make_unique<CountingCallee>());
  int now = 0;
  for (auto _ : state) {
    ++now;
    for (const auto& callee : callees) callee->Call(now);
    // Makes the compiler treat the totals as read, so the additions cannot be merged across
    // iterations or removed.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BaselineVirtualCalls)->Unit(benchmark::kMicrosecond);

// 10^5 boxes of one store; each tick changes 10^4 distinct ones.
class World {
 public:
  explicit World(dm::Store& store) : order_(kObjects) {
    // The store has to know the type before the first Box is allocated from it.
    store.RegisterAllocator<Box>();
    boxes_.reserve(kObjects);
    for (int i = 0; i < kObjects; ++i) {
      boxes_.push_back(store.AllocObject<Box>());
      boxes_.back()->Set(i);
    }
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    // A shuffled list of all indices spreads the changes over the store without repeats. The seed
    // is fixed, so the server case and the streamer case touch the same boxes in the same order.
    std::shuffle(order_.begin(), order_.end(), std::mt19937(7));
  }
  void Tick() {
    for (int change = 0; change < kChangesPerTick; ++change) {
      // Each tick takes the next 10,000 entries of the order: the first uses positions 0 to 9,999,
      // the tenth 90,000 to 99,999, and the eleventh starts again at 0. No box comes up twice
      // within a tick, and the rising value makes each change a new number.
      boxes_[order_[next_]]->Set(++value_);
      next_ = (next_ + 1) % order_.size();
    }
  }

 private:
  std::vector<std::shared_ptr<Box>> boxes_;
  std::vector<size_t> order_;
  size_t next_ = 0;
  int value_ = 0;
};

void BM_ServerPass(benchmark::State& state) {
  Server server;
  simulation::Simulation& sim = server.Get();
  // The boxes exist before the client connects, so they belong to the first update, which is sent
  // before timing begins.
  World world(*sim.GetStore());
  server.Connect();
  sim.GetClients().SendClientUpdates(true);  // the first, whole world
  sim.GetClients().ProcessMessages();
  // Kept beside the benchmark's own timer because the counter needs the time per pass as a number.
  // A pass of 5 ms would give 0.005 / 0.05 = 0.1, a tenth of a tick.
  std::chrono::steady_clock::duration spent{};
  for (auto _ : state) {
    state.PauseTiming();
    world.Tick();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    sim.GetClients().SendClientUpdates(true);
    sim.GetClients().ProcessMessages();
    spent += std::chrono::steady_clock::now() - start;
  }
  const double secondsPerPass =
      std::chrono::duration<double>(spent).count() / double(state.iterations());
  state.counters["core_share"] = secondsPerPass / kTickSeconds;
}
BENCHMARK(BM_ServerPass)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same changes flushed by a streamer of their own into a send queue
// on a drained connection.
void BM_BaselineStreamerFlush(benchmark::State& state) {
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  tcp::socket client(io);
  // Connecting before accepting works on one thread, because the system finishes the handshake
  // while the connection waits in the acceptor's queue.
  client.connect(acceptor.local_endpoint());
  tcp::socket server(io);
  acceptor.accept(server);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::vector<char> sink(1 << 20);
    boost::system::error_code error;
    while (!stop && !error) client.read_some(boost::asio::buffer(sink), error);
  });
  {
    // The inner scope destroys the streamer, the queue handle and the store before the connection
    // is shut down.
    dm::Store store(3, "tmp");
    World world(store);
    auto sendQueue = protocol::SendQueue::Create(server, "server");
    dm::Streamer streamer(store, 1000, sendQueue.get());
    // The first flush carries all the boxes and is left out of the timing, so the loop measures
    // changes only.
    streamer.Flush();
    protocol::SendQueue::Flush(sendQueue);
    for (auto _ : state) {
      state.PauseTiming();
      world.Tick();
      state.ResumeTiming();
      streamer.Flush();
      protocol::SendQueue::Flush(sendQueue);
      io.poll();
      // poll() leaves the context stopped when it runs out of work, and a stopped context runs no
      // handlers; without the restart the next poll would do nothing.
      io.restart();
    }
    // Waits for the writes still under way, so that every buffer sent is finished before the queue
    // handle leaves its scope.
    while (sendQueue->GetBuffersFinished() < sendQueue->GetBuffersSent()) {
      io.poll();
      io.restart();
    }
  }
  stop = true;
  boost::system::error_code ignored;
  // Ends the connection so that a reader blocked in read_some returns; setting the flag alone
  // would not wake it, and the join could wait forever.
  server.shutdown(tcp::socket::shutdown_both, ignored);
  reader.join();
}
BENCHMARK(BM_BaselineStreamerFlush)->Unit(benchmark::kMillisecond)->UseRealTime();

// Builds kRequests frames with consecutive sequence numbers from `first` on, each a four-byte
// length followed by the serialized request.
std::string Frames(uint32_t first) {
  std::string bytes;
  tp::Request request;
  std::string message;
  for (uint32_t i = 0; i < uint32_t(kRequests); ++i) {
    protocol::BuildFinishedUpdate(request, first + i);
    request.SerializeToString(&message);
    const uint32_t length = uint32_t(message.size());
    // The length goes out lowest byte first: 300, or 0x12c, becomes 2c 01 00 00.
    // BM_BaselineParseRequests puts it together in the same order.
    for (int b = 0; b < 4; ++b) bytes.push_back(char((length >> (8 * b)) & 0xff));
    bytes += message;
  }
  return bytes;
}

void BM_DispatchRequests(benchmark::State& state) {
  Server server;
  simulation::Simulation& sim = server.Get();
  server.Connect();
  uint32_t first = 1;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string bytes = Frames(first);
    // The numbers go on from one iteration to the next, 1 to 100000 and then 100001 to 200000, so
    // an acknowledgement left from the previous batch can never end the wait for the current one.
    const uint32_t last = first + uint32_t(kRequests) - 1;
    first = last + 1;
    // Written from a second thread because the write can block until the server reads, which
    // happens in the loop below. The thread uses `bytes` by reference and is joined before that
    // string goes out of scope.
    std::thread writer([&] { server.Write(bytes); });
    state.ResumeTiming();
    // The acknowledgement reaches `last` only when the final request has been dispatched, so the
    // timing covers the whole batch. The only client connected is the one at the front.
    while (sim.GetClients().GetRemoteClients().front()->GetAck() != last)
      sim.GetClients().ProcessMessages();
    state.PauseTiming();
    writer.join();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_DispatchRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BaselineParseRequests(benchmark::State& state) {
  const std::string bytes = Frames(1);
  tp::Request request;
  for (auto _ : state) {
    size_t at = 0;
    uint32_t total = 0;
    // Stops when fewer than four bytes remain, so a length is never read past the end. The lengths
    // themselves are taken as written, since Frames() made them.
    while (at + 4 <= bytes.size()) {
      const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
      const uint32_t length =
          uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
      // The partial parse does not check for required fields, so that check is made separately on
      // the next line.
      request.ParsePartialFromArray(p + 4, int(length));
      if (!request.IsInitialized()) state.SkipWithError("bad frame");
      total += uint32_t(request.type());
      at += 4 + length;
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_BaselineParseRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

// The names have to match the registered functions exactly; they are plain strings that the
// compiler does not check.
const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_EmptyStep", "BM_BaselineVirtualCalls", 3.0},
    {"BM_ServerPass", "BM_BaselineStreamerFlush", 1.2},
    {"BM_DispatchRequests", "BM_BaselineParseRequests", 2.0},
};

}  // namespace

int main(int argc, char** argv) { return veldrin::bench::RunBenchmarks(argc, argv, kPairings); }
