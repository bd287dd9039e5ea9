// The client's hot paths: the read loop over a full receive buffer, the
// first full sync of 10^5 objects through the update handlers, and the
// clock the frames read.
//
// The frames are what the server's streamer writes for a store of 10^5
// boxed strings, captured once off a loopback socket. Before anything is
// timed, a sweep delivers a prefix of the stream split at every byte and
// checks that the loop hands on the same frames.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <google/protobuf/arena.h>
#include <boost/asio/write.hpp>

#include "client/core/client_slots.h"
#include "client/core/clock.h"
#include "client/core/game_services.h"
#include "client/core/game_stores.h"
#include "client/core/replica.h"
#include "client/core/server_connection.h"
#include "client/core/server_updates.h"
#include "core/clock.h"
#include "core/countdown_timer.h"
#include "dm/boxed.h"
#include "dm/store.h"
#include "dm/streamer.h"
#include "dm/update_frame.h"
#include "include/protocol.h"
#include "lib/lua/tests/runtime_fixture.h"
#include "protocols/tests/loopback.h"
#include "protocols/updates.h"
#include "support/run_benchmarks.h"

namespace {
std::atomic<uint64_t> allocations{0};
}  // namespace

// Counting replacements of the global allocation functions, for the
// clock's "none at all"; g++ cannot see that the malloc and free beneath
// them pair up.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace client = veldrin::client;
namespace dm = veldrin::dm;
namespace protocol = veldrin::protocol;
namespace tp = veldrin::tesseract::protocol;
using Box = dm::Boxed<std::string, 5>;

constexpr int kObjects = 100000;

void RegisterBoxes(dm::Store& store) {
  store.RegisterAllocator(Box::GetObjectTypeStatic(), [] { return std::make_shared<Box>(); });
}

struct NeverExpires {
  bool Expired() const { return false; }
};

// A framed stream split into its frames' spans.
struct Stream {
  std::string bytes;
  std::vector<std::pair<size_t, uint32_t>> frames;  // offset of the body, length

  void Append(const std::string& framed) { bytes += framed; }
  void Index() {
    frames.clear();
    for (size_t at = 0; at + 4 <= bytes.size();) {
      const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
      const uint32_t length = p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
      frames.emplace_back(at + 4, length);
      at += 4 + length;
    }
  }
};

std::string Framed(const tp::Update& update) {
  std::string body;
  update.SerializeToString(&body);
  return protocol::testing::Frame(body);
}

// The streamer's first update of a store of `count` boxed strings of 60
// to 160 characters, between a BeginUpdate and an EndUpdate.
Stream CaptureFullSync(int count) {
  dm::Store store(1, "game");
  RegisterBoxes(store);
  std::vector<std::shared_ptr<Box>> boxes;
  for (int i = 0; i < count; ++i) {
    boxes.push_back(store.AllocObject<Box>());
    boxes.back()->Set(std::string(60 + (i * 37) % 101, char('a' + i % 26)));
  }
  protocol::testing::Loopback loopback;
  auto send = protocol::SendQueue::Create(loopback.server, "bench");
  Stream stream;
  tp::Update begin;
  protocol::BuildBeginUpdate(begin, 1);
  stream.Append(Framed(begin));
  {
    dm::Streamer streamer(store, 1000, send.get());
    streamer.Flush();
    protocol::SendQueue::Flush(send);
    std::string received;
    char chunk[65536];
    while (send->GetBuffersFinished() < send->GetBuffersSent() || loopback.client.available()) {
      loopback.io.poll();
      loopback.io.restart();
      boost::system::error_code error;
      while (loopback.client.available()) {
        received.append(chunk, loopback.client.read_some(boost::asio::buffer(chunk), error));
      }
    }
    stream.Append(received);
  }
  tp::Update end;
  protocol::BuildEndUpdate(end);
  stream.Append(Framed(end));
  stream.Index();
  return stream;
}

// The object states of the sync alone: 10^5 frames of 100 to 200 bytes.
Stream StatesOf(const Stream& sync) {
  Stream states;
  dm::UpdateFrame frame;
  for (const auto& [offset, length] : sync.frames) {
    frame.ParsePartialFromArray(sync.bytes.data() + offset, int(length));
    if (frame.GetKind() != dm::UpdateFrame::Kind::State) continue;
    states.bytes.append(sync.bytes, offset - 4, length + 4);
  }
  states.Index();
  return states;
}

const Stream& Sync() {
  static const Stream sync = CaptureFullSync(kObjects);
  return sync;
}

const Stream& States() {
  static const Stream states = StatesOf(Sync());
  return states;
}

// A receive queue on a loopback socket, filled with whole streams.
class Reader {
 public:
  Reader() : recv_(std::make_shared<protocol::RecvQueue>(loopback_.client, "bench")) {
    NeverExpires timer;
    recv_->Process<dm::UpdateFrame>(
        frame_, [](const dm::UpdateFrame&) { return true; }, timer);  // posts the first read
  }

  // Blocks until the queue's buffer holds all of `bytes`.
  void Fill(const std::string& bytes) {
    const int32_t before = recv_->GetReadBuffer().size();
    bool written = false;
    boost::asio::async_write(loopback_.server, boost::asio::buffer(bytes),
                             [&](const boost::system::error_code&, size_t) { written = true; });
    loopback_.PollUntil(
        [&] { return written && recv_->GetReadBuffer().size() == before + int32_t(bytes.size()); });
  }

  // One pass, as the client's message step makes it, with its deadline.
  void Process(const std::function<bool(const dm::UpdateFrame&)>& handle) {
    veldrin::platform::CountdownTimer timer(50000);
    recv_->Process<dm::UpdateFrame>(frame_, handle, timer);
  }

  // The same pass read by protobuf into a message on a fresh arena of
  // 256- to 8,192-byte blocks, the arena made anew for every pass.
  void ProcessOnArena(const std::function<bool(const tp::Update&)>& handle) {
    veldrin::platform::CountdownTimer timer(50000);
    google::protobuf::ArenaOptions options;
    options.start_block_size = 256;
    options.max_block_size = 8192;
    google::protobuf::Arena arena(options);
    tp::Update* update = google::protobuf::Arena::CreateMessage<tp::Update>(&arena);
    recv_->Process<tp::Update>(*update, handle, timer);
  }

 private:
  protocol::testing::Loopback loopback_;
  std::shared_ptr<protocol::RecvQueue> recv_;
  dm::UpdateFrame frame_;
};

// Delivers a prefix of the stream in two parts, split at every byte, and
// compares the frames handed on with the frames of the whole.
bool SweepSplits(const Stream& stream, size_t frames) {
  const size_t end = stream.frames[frames - 1].first + stream.frames[frames - 1].second;
  const std::string prefix = stream.bytes.substr(0, end);
  Reader reader;
  for (size_t split = 1; split < prefix.size(); ++split) {
    std::vector<std::string> seen;
    const auto record = [&](const dm::UpdateFrame& frame) {
      seen.push_back(std::to_string(int(frame.GetKind())) + ":" +
                     (frame.GetKind() == dm::UpdateFrame::Kind::State
                          ? frame.GetState().SerializeAsString()
                          : frame.GetUpdate().SerializeAsString()));
      return true;
    };
    reader.Fill(prefix.substr(0, split));
    reader.Process(record);
    reader.Fill(prefix.substr(split));
    reader.Process(record);
    if (seen.size() != frames) return false;
    for (size_t i = 0; i < frames; ++i) {
      dm::UpdateFrame whole;
      whole.ParsePartialFromArray(stream.bytes.data() + stream.frames[i].first,
                                  int(stream.frames[i].second));
      const std::string expected =
          std::to_string(int(whole.GetKind())) + ":" +
          (whole.GetKind() == dm::UpdateFrame::Kind::State ? whole.GetState().SerializeAsString()
                                                           : whole.GetUpdate().SerializeAsString());
      if (seen[i] != expected) return false;
    }
  }
  return true;
}

// Each iteration fills a queue with `stream`, untimed, then times `pass`
// over it; `pass` gives the number of frames it was handed.
template <typename Pass>
void TimePasses(benchmark::State& state, const Stream& stream, Pass pass) {
  Reader reader;
  for (auto _ : state) {
    state.PauseTiming();
    reader.Fill(stream.bytes);
    state.ResumeTiming();
    if (pass(reader) != stream.frames.size()) state.SkipWithError("frames lost");
  }
  state.SetItemsProcessed(state.iterations() * int64_t(stream.frames.size()));
}

void BM_ReadLoop(benchmark::State& state) {
  static const bool swept = SweepSplits(States(), 60);
  if (!swept) return state.SkipWithError("a split stream gave other frames");
  TimePasses(state, States(), [](Reader& reader) {
    size_t handled = 0;
    reader.Process([&handled](const dm::UpdateFrame&) { return ++handled != 0; });
    return handled;
  });
  state.counters["bytes"] = double(States().bytes.size());
}

// The read loop of BM_ReadLoop with protobuf's messages on an arena in
// place of the reused frame; BM_ReadLoop is its baseline.
void BM_ReadLoopOnArena(benchmark::State& state) {
  TimePasses(state, States(), [](Reader& reader) {
    size_t handled = 0;
    reader.ProcessOnArena([&handled](const tp::Update& update) {
      benchmark::DoNotOptimize(
          update.GetExtension(tp::UpdateObject::extension).object().object_id());
      return ++handled != 0;
    });
    return handled;
  });
}

// The full sync read on an arena; BM_BaselineReadFrames is its baseline.
void BM_ReadFullSyncOnArena(benchmark::State& state) {
  TimePasses(state, Sync(), [](Reader& reader) {
    size_t handled = 0;
    reader.ProcessOnArena([&handled](const tp::Update&) { return ++handled != 0; });
    return handled;
  });
}

// Baseline: the same frames parsed one after another from a flat buffer.
void BM_BaselineParseFrames(benchmark::State& state) {
  const Stream& states = States();
  dm::UpdateFrame frame;
  for (auto _ : state) {
    for (const auto& [offset, length] : states.frames) {
      benchmark::DoNotOptimize(
          frame.ParsePartialFromArray(states.bytes.data() + offset, int(length)));
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t(states.frames.size()));
}

void BM_FirstFullSync(benchmark::State& state) {
  veldrin::lua::testing::LoadRuntimeOnce();
  const Stream& sync = Sync();
  Reader reader;
  client::ServerConnection connection;  // never connects: acknowledgements wait
  client::ClientSlots slots;
  for (auto _ : state) {
    state.PauseTiming();
    auto replica =
        std::make_unique<client::Replica>(connection, client::Replica::UnknownUpdates::kSkip);
    auto stores = std::make_unique<client::GameStores>(*replica);
    stores->CreateStores();
    RegisterBoxes(*stores->GetStore());
    stores->CreateTracers();
    client::GameServices services(*stores);
    client::ServerUpdates updates(*stores, services, slots);
    updates.GetLoadState().initialUpdate = true;
    reader.Fill(sync.bytes);
    state.ResumeTiming();
    reader.Process([&](const dm::UpdateFrame& frame) { return replica->ProcessFrame(frame); });
    state.PauseTiming();
    if (stores->GetStore()->GetObjectCount() < size_t(kObjects)) state.SkipWithError("incomplete");
    stores->DestroyTracers();
    stores->DestroyStores();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}

// Baseline: the same frames read off the same queue, handled by nobody.
void BM_BaselineReadFrames(benchmark::State& state) {
  TimePasses(state, Sync(), [](Reader& reader) {
    size_t handled = 0;
    reader.Process([&handled](const dm::UpdateFrame&) { return ++handled != 0; });
    return handled;
  });
}

constexpr int kClockCalls = 10000000;

void BM_ClockGetTime(benchmark::State& state) {
  client::Clock clock;
  clock.Update(1000, 50, 50);
  uint64_t allocated = 0;
  for (auto _ : state) {
    const uint64_t before = allocations.load(std::memory_order_relaxed);
    uint32_t time = 0;
    float alpha = 0;
    for (int i = 0; i < kClockCalls; ++i) {
      clock.GetTime(time, alpha);
      benchmark::DoNotOptimize(time);
      benchmark::DoNotOptimize(alpha);
    }
    allocated += allocations.load(std::memory_order_relaxed) - before;
  }
  if (allocated != 0) state.SkipWithError("the clock allocated");
  state.SetItemsProcessed(state.iterations() * kClockCalls);
}

// Baseline: the wall clock the estimate is paced by, read as often.
void BM_BaselineReadWallClock(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < kClockCalls; ++i)
      benchmark::DoNotOptimize(veldrin::perfmon::GetCurrentTime());
  }
  state.SetItemsProcessed(state.iterations() * kClockCalls);
}

BENCHMARK(BM_ReadLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLoopOnArena)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineParseFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstFullSync)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineReadFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFullSyncOnArena)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClockGetTime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineReadWallClock)->Unit(benchmark::kMillisecond);

// The read loop keeps 90 % of bare parsing's frame rate: at most 1/0.9 of
// its time.
const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_ReadLoop", "BM_BaselineParseFrames", 1.0 / 0.9},
    // Protobuf's messages on an arena against the reused frame, which the
    // client keeps while the arena is the slower.
    {"BM_ReadLoopOnArena", "BM_ReadLoop"},
    {"BM_ReadFullSyncOnArena", "BM_BaselineReadFrames"},
    {"BM_FirstFullSync", "BM_BaselineReadFrames", 3.0},
    {"BM_ClockGetTime", "BM_BaselineReadWallClock", 2.0},
};

}  // namespace

int main(int argc, char** argv) { return veldrin::bench::RunBenchmarks(argc, argv, kPairings); }
