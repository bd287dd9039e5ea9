/*
 * Sends calls and traces to a remote server and settles their deferreds from its replies.
 * SendRequest files a deferred under the call id before it sends, and OnReply finds it there and
 * passes the reply's content to Settle. A callback on each deferred takes its entry out of the map
 * once it settles, whoever settled it. Traces carry a second callback that tells the server to
 * stop, so ending a trace locally is enough to end it remotely.
 */
#include "lib/rpc/protobuf_router.h"

#include <string>
#include <utility>

#include "core/log.h"
#include "lib/json/compact_form.h"
#include "lib/json/echo.h"
#include "protocols/command_reply.h"
#include "protocols/requests.h"

namespace veldrin::rpc {

namespace proto = tesseract::protocol;

ProtobufRouter::ProtobufRouter(SendFn send) : send_(std::move(send)) {}

ProtobufRouter::~ProtobufRouter() {
  // Waiting deferreds die with the moved-out map; their callbacks find this
  // router gone and leave it alone.
  auto pending = std::move(pending_);
  pending_.clear();
}

ReactorDeferredPtr ProtobufRouter::Call(const Function& fn) {
  LOG(rpc, 5) << "protobuf router dispatching call " << fn << "(call_id:" << fn.call_id << ")";
  proto::Request request;
  protocol::BuildCallRequest(request, fn.call_id, fn.object, fn.route, fn.args.Write());
  return SendRequest(request);
}

ReactorDeferredPtr ProtobufRouter::InstallTrace(const Trace& trace) {
  LOG(rpc, 5) << "protobuf router dispatching trace " << trace << "(call_id:" << trace.call_id
              << ")";
  proto::Request request;
  protocol::BuildInstallTraceRequest(request, trace.call_id, trace.object);
  ReactorDeferredPtr deferred = SendRequest(request);
  // However the trace ends here, the server stops following it.
  deferred->Always([weak = weak_from_this(), callId = trace.call_id] {
    if (auto self = weak.lock()) self->SendRemoveTrace(callId);
  });
  return deferred;
}

ReactorDeferredPtr ProtobufRouter::RemoveTrace(const UnTrace& untrace) {
  const int32_t n = untrace.call_id;
  LOG(rpc, 5) << "protobuf router removing trace (call_id:" << n << ")";
  if (const auto found = pending_.find(n); found != pending_.end()) {
    // A copy of the pointer, because resolving erases the map entry and `found` with it. No
    // request is sent here: the callback left by InstallTrace does that when the trace settles.
    const ReactorDeferredPtr trace = found->second;
    trace->ResolveWithMsg("trace removed");
  } else {
    LOG(rpc, 5) << "could not find trace!  that's... odd";
  }
  auto removed = std::make_shared<ReactorDeferred>("remove trace");
  // The removal is answered locally and succeeds even for an unknown id. For id 7 the text is {
  // "success": "true", "msg" : "trace 7 removed" }.
  removed->ResolveWithMsg("trace " + std::to_string(n) + " removed");
  return removed;
}

ReactorDeferredPtr ProtobufRouter::SendRequest(const proto::Request& request) {
  const proto::PostCommandRequest& command =
      request.GetExtension(proto::PostCommandRequest::extension);
  const int32_t n = command.call_id();
  LOG(rpc, 5) << "protobuf router creating deferred to deliver remote result (call_id:" << n << ")";
  auto deferred = std::make_shared<ReactorDeferred>(
      "remote " + std::to_string(static_cast<uint32_t>(n)) + " " + command.route());
  // Filed before the send, so that a reply arriving during the send already finds its deferred.
  pending_[n] = deferred;
  deferred->Always([weak = weak_from_this(), n] {
    auto self = weak.lock();
    if (!self) return;
    LOG(rpc, 5) << "call finished.  erasing from pending call map (call_id: " << n << ")";
    self->pending_.erase(n);
  });
  // By now the erasing callback is attached, so a refusal also clears the entry. The caller gets a
  // failed deferred, not a null one.
  if (!send_(request)) deferred->RejectWithMsg("request too large");
  return deferred;
}

void ProtobufRouter::SendRemoveTrace(int32_t callId) {
  proto::Request request;
  protocol::BuildRemoveTraceRequest(request, callId);
  if (!send_(request)) LOG(rpc, 1) << "could not send remove trace (call_id:" << callId << ")";
}

void ProtobufRouter::OnReply(const proto::PostCommandReply& reply) {
  const int32_t n = reply.call_id();
  LOG(rpc, 5) << "protobuf router received reply (call_id:" << n << ")";
  const auto found = pending_.find(n);
  // A settled call has no entry left, so a further reply under its id ends here and is dropped.
  if (found == pending_.end()) {
    LOG(rpc, 1) << "received reply with unknown call id '" << n << "'";
    return;
  }
  // Settling erases the entry; the deferred lives until this call ends.
  const ReactorDeferredPtr deferred = found->second;
  std::string text;
  if (!protocol::UncompressReplyContent(reply, text)) {
    LOG(rpc, 1) << "could not decompress command reply content buffer";
    deferred->RejectWithMsg("could not decompress command reply content buffer");
    return;
  }
  // Text already in the form its node writes as settles as it is.
  if (json::IsCompactForm(text)) {
    Settle(*deferred, reply.type(), std::move(text));
    return;
  }
  json::Node node;
  std::string error;
  if (!json::Node::Parse(text, node, error)) {
    LOG(rpc, 1) << "critical error parsing json content in protobuf router: " << error;
    LOG(rpc, 1) << "content was: " << json::Clipped(reply.content());
    // Content that cannot be read fails the call whatever the reply's type, so even a bad PROGRESS
    // ends it.
    deferred->RejectWithMsg(error);
    return;
  }
  Settle(*deferred, reply.type(), node);
}

// The type of `value` picks the overload: a string goes to the text form, a node is checked and
// written first. PROGRESS does not settle, so the entry stays for later replies; DONE and FAIL
// lead to its removal.
template <typename V>
void ProtobufRouter::Settle(ReactorDeferred& deferred, proto::PostCommandReply::Type type,
                            V&& value) {
  switch (type) {
    case proto::PostCommandReply::PROGRESS:
      deferred.Notify(std::forward<V>(value));
      break;
    case proto::PostCommandReply::DONE:
      deferred.Resolve(std::forward<V>(value));
      break;
    case proto::PostCommandReply::FAIL:
      deferred.Reject(std::forward<V>(value));
      break;
  }
}

}  // namespace veldrin::rpc
