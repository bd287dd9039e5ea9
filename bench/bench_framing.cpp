// Messages through SendQueue -> loopback socket -> RecvQueue::Process in one
// process, beside the raw socket moving the same bytes; and the serialize and
// parse cost of one large update, on the heap and on an arena.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/arena.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "include/protocol.h"
#include "protocols/updates.h"
#include "support/run_benchmarks.h"

namespace {

namespace tp = veldrin::tesseract::protocol;
using boost::asio::ip::tcp;
using veldrin::protocol::RecvQueue;
using veldrin::protocol::SendQueue;

constexpr int kBatch = 10000;  // messages pushed between two flushes

// Expired is always false, so the clock never gives Process a reason to stop early.
struct NoDeadline {
  bool Expired() const { return false; }
};

// Both ends of one loopback TCP connection, driven by a single thread through one io_context.
struct Connection {
  Connection() {
    // Port 0 lets the system pick a free port, which the client then reads back from the acceptor.
    tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    // The acceptor is already listening, so this blocking connect completes from the backlog
    // before accept is called on the same thread.
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
  }
  void Poll() {
    io.poll();
    // Once poll runs out of work the context counts as stopped, and later polls would return at
    // once without this restart.
    io.restart();
  }
  // Declared before the sockets, so it is constructed before them and outlives them.
  boost::asio::io_context io;
  tcp::socket server{io};
  tcp::socket client{io};
};

// An UpdateObject envelope whose encoding is `size` bytes.
tp::Update MessageOfSize(size_t size) {
  tp::Update update;
  Protocol::Object& object = veldrin::protocol::BuildUpdateObject(update, 7, 5, 1);
  // Grows the text one character at a time and returns at the first encoding that reaches the
  // size. A length prefix widening from one byte to two, at 128, adds two bytes in one step, so
  // the result can land just past the request.
  for (size_t text = 0;; ++text) {
    object.mutable_value()->SetExtension(Protocol::string, std::string(text, 'x'));
    if (update.ByteSizeLong() >= size) return update;
  }
}

void BM_FramedMessages(benchmark::State& state) {
  const tp::Update message = MessageOfSize(size_t(state.range(0)));
  Connection net;
  auto sender = SendQueue::Create(net.server, "server");
  auto receiver = std::make_shared<RecvQueue>(net.client, "client");
  NoDeadline timer;
  int64_t received = 0;
  const std::function<bool(const tp::Update&)> count = [&](const tp::Update&) {
    return ++received, true;
  };
  google::protobuf::ArenaOptions options;
  options.start_block_size = 256;
  options.max_block_size = 8192;
  // A running total, like received: each iteration polls until the two meet, so no batch is left
  // in flight for the next one.
  int64_t expected = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) sender->Push(message);
    SendQueue::Flush(sender);
    expected += kBatch;
    while (received < expected) {
      net.Poll();
      // A new arena for every poll; the message and what it allocates there are released together
      // at the end of the turn, with no delete.
      google::protobuf::Arena arena(options);
      auto* update = google::protobuf::Arena::CreateMessage<tp::Update>(&arena);
      receiver->Process<tp::Update>(*update, count, timer);
    }
  }
  state.SetItemsProcessed(received);
  // Adds the same 4 bytes per message as the baseline's frame, so both byte rates count alike.
  state.SetBytesProcessed(received * int64_t(message.ByteSizeLong() + 4));
}
// Rates use wall time, so time spent waiting on the socket counts too.
BENCHMARK(BM_FramedMessages)->Arg(50)->Arg(5000)->UseRealTime();

// Baseline: the same bytes written and read on the same kind of socket with
// no framing, serializing or parsing. The ratio is what the queues cost.
void BM_BaselineRawSocket(benchmark::State& state) {
  // A 50-byte message gives a 54-byte frame, so a batch is 540,000 bytes.
  const size_t frame = MessageOfSize(size_t(state.range(0))).ByteSizeLong() + 4;
  Connection net;
  // One thread both writes and reads. A blocking write larger than the socket buffers would wait
  // forever for a reader that cannot run.
  net.server.non_blocking(true);
  net.client.non_blocking(true);
  const std::string bytes(frame * kBatch, 'x');
  std::vector<char> sink(1 << 20);
  for (auto _ : state) {
    size_t written = 0, read = 0;
    // Passing ec selects the overloads that do not throw. A call that would block returns 0,
    // leaving its total unchanged, and the loop tries again.
    boost::system::error_code ec;
    while (read < bytes.size()) {
      if (written < bytes.size())
        written += net.server.write_some(
            boost::asio::buffer(bytes.data() + written, bytes.size() - written), ec);
      read += net.client.read_some(boost::asio::buffer(sink), ec);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_BaselineRawSocket)->Arg(50)->Arg(5000)->UseRealTime();

// One UpdateObject carrying a map change of 10^5 entries.
tp::Update LargeUpdate() {
  tp::Update update;
  Protocol::Object& object = veldrin::protocol::BuildUpdateObject(update, 9, 2, 3);
  Protocol::Map_Update* map = object.mutable_value()->MutableExtension(Protocol::Map::extension);
  for (int i = 0; i < 100000; ++i) {
    Protocol::Map_Entry* entry = map->add_added();
    entry->mutable_key()->SetExtension(Protocol::integer, i);
    entry->mutable_value()->SetExtension(Protocol::Ref::ref_object_id, 1000 + i);
  }
  return update;
}

void BM_LargeUpdateSerialize(benchmark::State& state) {
  const tp::Update update = LargeUpdate();
  std::string bytes;
  for (auto _ : state) {
    // Clearing keeps the capacity, so later iterations reuse the first one's buffer.
    bytes.clear();
    update.SerializeToString(&bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_LargeUpdateSerialize)->Unit(benchmark::kMillisecond);

void BM_LargeUpdateParse(benchmark::State& state) {
  const std::string bytes = LargeUpdate().SerializeAsString();
  const bool onArena = state.range(0) != 0;
  for (auto _ : state) {
    if (onArena) {
      // Built and destroyed inside the loop, so the timing includes releasing the parsed message,
      // as it does for the heap message below.
      google::protobuf::Arena arena;
      auto* update = google::protobuf::Arena::CreateMessage<tp::Update>(&arena);
      benchmark::DoNotOptimize(update->ParseFromString(bytes));
    } else {
      tp::Update update;
      benchmark::DoNotOptimize(update.ParseFromString(bytes));
    }
  }
  state.SetLabel(onArena ? "arena" : "heap");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_LargeUpdateParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Only the framing benchmark has a baseline; the serialize and parse cases stand unpaired.
const std::vector<veldrin::bench::Pairing> kPairings = {
    {"BM_FramedMessages", "BM_BaselineRawSocket"},
};

}  // namespace

int main(int argc, char** argv) { return veldrin::bench::RunBenchmarks(argc, argv, kPairings); }
