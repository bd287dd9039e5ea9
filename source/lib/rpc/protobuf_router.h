#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <absl/container/flat_hash_map.h>

#include "lib/rpc/i_router.h"
#include "protocols/tesseract.pb.h"

namespace veldrin::rpc {

// The client's remote router: calls (and traces, when remote traces are on)
// go to the server as PostCommandRequests; the server's replies settle the
// deferred kept under the call id. Build with make_shared: the callbacks it
// leaves on deferreds hold it weakly.
class ProtobufRouter : public IRouter, public std::enable_shared_from_this<ProtobufRouter> {
 public:
  // Hands a request to the transport; false when it was refused (too large
  // for a frame, or the connection failed).
  using SendFn = std::function<bool(const tesseract::protocol::Request&)>;

  explicit ProtobufRouter(SendFn send);
  ~ProtobufRouter();

  ReactorDeferredPtr Call(const Function& fn) override;
  ReactorDeferredPtr InstallTrace(const Trace& trace) override;
  ReactorDeferredPtr RemoveTrace(const UnTrace& untrace) override;

  void OnReply(const tesseract::protocol::PostCommandReply& reply);

  size_t GetPendingCount() const { return pending_.size(); }

 private:
  ReactorDeferredPtr SendRequest(const tesseract::protocol::Request& request);
  void SendRemoveTrace(int32_t callId);
  // By the reply's type; `value` is a node or its compact text.
  template <typename V>
  static void Settle(ReactorDeferred& deferred, tesseract::protocol::PostCommandReply::Type type,
                     V&& value);

  SendFn send_;
  absl::flat_hash_map<int32_t, ReactorDeferredPtr> pending_;
};

}  // namespace veldrin::rpc
