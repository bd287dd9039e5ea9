#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <absl/container/flat_hash_map.h>

#include "lib/rpc/core_reactor.h"
#include "protocols/tesseract.pb.h"

namespace veldrin::rpc {

// The server's end of remote calls: each PostCommandRequest becomes a call,
// trace or untrace of the server's core reactor, and the outcome of its
// deferred goes back as PostCommandReplies. Build with make_shared: the
// callbacks it leaves on deferreds hold it weakly.
class ProtobufReactor : public std::enable_shared_from_this<ProtobufReactor> {
 public:
  // Hands a reply (an Update carrying it) on; false when it was refused.
  using SendFn = std::function<bool(const tesseract::protocol::Update&)>;

  // `core` must outlive this object.
  ProtobufReactor(CoreReactor& core, SendFn send);
  ~ProtobufReactor();

  // Empty when the request failed; the failure has been answered with FAIL.
  ReactorDeferredPtr Dispatch(const SessionPtr& session,
                              const tesseract::protocol::PostCommandRequest& request);
  void SendReply(int32_t callId, tesseract::protocol::PostCommandReply::Type type,
                 const json::Node& node);

  size_t GetClientTraceCount() const { return client_traces_.size(); }

 private:
  // A trace installed for the client, with the address it follows: the
  // REMOVE_TRACE request names only the call id.
  struct ClientTrace {
    ReactorDeferredPtr deferred;
    std::string object;
  };

  void AttachReplies(const ReactorDeferredPtr& deferred, int32_t callId);
  // The reply of an outcome's text, sent while the reactor lives.
  static void ForwardReply(const std::weak_ptr<ProtobufReactor>& weak, int32_t callId,
                           tesseract::protocol::PostCommandReply::Type type,
                           const std::string& text, JsonCbKind kind);
  // `json` is the compact text of an object or an array.
  void SendCompactReply(int32_t callId, tesseract::protocol::PostCommandReply::Type type,
                        const std::string& json);

  CoreReactor& core_;
  SendFn send_;
  absl::flat_hash_map<int32_t, ClientTrace> client_traces_;
};

}  // namespace veldrin::rpc
