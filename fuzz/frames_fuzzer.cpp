// A peer's frames into a client: the first byte chooses the road. Even: the
// rest is the byte stream of a socket, read by a receive queue into
// updates, each dispatched to a receiver on a client store. Odd: the rest is
// one update, dispatched straight. The receiver's checks on what a server
// may send stop the input (a failed check ends the client in the engine).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/assert.h"
#include "dm/receiver.h"
#include "dm/store.h"
#include "dm/tests/receiver_handler.h"
#include "fuzz_support.h"
#include "fuzz_types.h"
#include "include/protocol.h"
#include "protocols/tesseract.pb.h"
#include "protocols/tests/loopback.h"
#include "protocols/update_dispatch.h"

namespace dm = veldrin::dm;
namespace fuzz = veldrin::fuzz;
namespace protocol = veldrin::protocol;
namespace tp = veldrin::tesseract::protocol;

namespace {

struct AlwaysOn {
  bool Expired() const { return false; }
};

void ThroughQueue(const std::string& bytes, protocol::UpdateHandler& handler) {
  protocol::testing::Loopback net;
  auto queue = std::make_shared<protocol::RecvQueue>(net.server, "client");
  bool failed = false;
  queue->SetFailureHandler([&failed] { failed = true; });
  tp::Update update;
  AlwaysOn timer;
  const auto pass = [&] {
    queue->Process<tp::Update>(
        update,
        [&](const tp::Update& u) {
          protocol::DispatchUpdate(u, handler);
          return true;
        },
        timer);
  };
  pass();  // posts the first read
  const uint32_t before = protocol::RecvQueue::GetTotalBytesReceived();
  if (!bytes.empty()) net.WriteToServer(bytes);
  // Read, and pass over what came, until every byte arrived or the queue
  // gave up on the stream; then the peer closes, and the rest is dropped.
  while (!failed && protocol::RecvQueue::GetTotalBytesReceived() - before < bytes.size()) {
    net.io.poll();
    net.io.restart();
    pass();
  }
  pass();
  net.client.close();
  net.PollUntil([&] { return failed; }, std::chrono::seconds(5));
  pass();
  if (!queue->IsClosed()) fuzz::Fault("a closed peer left the queue open");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SetUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  dm::Store store(2, "client");
  fuzz::RegisterTypes(store);
  dm::Receiver receiver(store);
  dm::testing::ReceiverHandler handler(receiver);
  try {
    if (data[0] % 2 == 0) {
      ThroughQueue(rest, handler);
    } else {
      tp::Update update;
      if (update.ParseFromString(rest)) protocol::DispatchUpdate(update, handler);
    }
  } catch (const dm::RefusedUpdate&) {
    // What the replica cannot take ends the connection in the read loop.
  }
  receiver.Shutdown();
  return 0;
}
