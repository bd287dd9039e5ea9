/*
 * Runs the requests of a remote client on the core reactor and sends back what becomes of them.
 * Dispatch turns a request into a deferred, AttachReplies hangs callbacks on it, and each outcome
 * then passes through ForwardReply and SendCompactReply to the send function. Errors thrown on the
 * way take the same path by means of a deferred that is rejected. Deferreds of installed traces
 * are also held in a map by call id until the client removes them or the reactor dies.
 */
#include "lib/rpc/protobuf_reactor.h"

#include <exception>
#include <utility>

#include "core/exception.h"
#include "core/log.h"
#include "lib/json/compact_form.h"
#include "lib/json/echo.h"
#include "protocols/command_reply.h"

namespace veldrin::rpc {

namespace proto = tesseract::protocol;

ProtobufReactor::ProtobufReactor(CoreReactor& core, SendFn send)
    : core_(core), send_(std::move(send)) {}

ProtobufReactor::~ProtobufReactor() {
  // Trace deferreds released here may reject; their callbacks find this
  // reactor gone.
  auto traces = std::move(client_traces_);
  // A moved-from map has no promised content, so it is emptied explicitly. The deferreds die with
  // the local at the closing brace, while the members still exist.
  client_traces_.clear();
}

ReactorDeferredPtr ProtobufReactor::Dispatch(const SessionPtr& session,
                                             const proto::PostCommandRequest& request) {
  const int32_t n = request.call_id();
  LOG(rpc, 5) << "protobuf reactor dispatching " << request.route() << "(call_id:" << n << ")";
  try {
    ReactorDeferredPtr d;
    // A removed trace's deferred may reject as it goes: held until the
    // replies of the removal are attached.
    ClientTrace removed;
    switch (request.op()) {
      case proto::PostCommandRequest::CALL: {
        json::Node args;
        std::string error;
        // Only a call carries arguments. Bad JSON throws, so the core is not reached and the
        // client gets a FAIL under its call id.
        if (!json::Node::Parse(request.args(), args, error)) {
          throw core::Exception("args in protobuf reactor are not valid json: " +
                                json::Clipped(request.args()));
        }
        Function fn(session, n, request.route(), std::move(args));
        fn.object = request.object();
        d = core_.Call(fn);
        break;
      }
      case proto::PostCommandRequest::INSTALL_TRACE:
        d = core_.InstallTrace(Trace(session, n, request.route()));
        // The map keeps a reference to the deferred besides the returned one, so the trace does
        // not depend on the caller holding it. A second install under the same call id replaces
        // the entry.
        client_traces_[n] = ClientTrace{d, request.route()};
        break;
      case proto::PostCommandRequest::REMOVE_TRACE: {
        std::string object = request.route();
        if (const auto found = client_traces_.find(n); found != client_traces_.end()) {
          object = found->second.object;
        }
        d = core_.RemoveTrace(UnTrace(session, n, object));
        // Looked up afresh after the call into the core, because an iterator into a flat_hash_map
        // does not survive a rehash.
        if (const auto trace = client_traces_.find(n); trace != client_traces_.end()) {
          removed = std::move(trace->second);
          client_traces_.erase(trace);
        }
        break;
      }
    }
    if (d) AttachReplies(d, n);
    return d;
  } catch (const std::exception& error) {
    // Answered as a call's failure is, so that a text echoing the peer's
    // bytes passes the same check.
    const auto failure = std::make_shared<ReactorDeferred>("protobuf reactor dispatch");
    // The callbacks go on before the rejection, so the FAIL is sent while this local deferred is
    // alive. A message that is not UTF-8 is replaced by the fixed refusal text of ReactorDeferred.
    AttachReplies(failure, n);
    failure->RejectWithMsg(error.what());
    return nullptr;
  }
}

void ProtobufReactor::AttachReplies(const ReactorDeferredPtr& deferred, int32_t callId) {
  const std::weak_ptr<ProtobufReactor> weak = weak_from_this();
  // Progress made before the call settled in this same pass goes first.
  if (!core::DeferredBase::IsWaiting(deferred->GetState())) {
    // Needed only for a settled deferred: one that still waits gives its latest progress to the
    // listener added below, and sending it here too would double it. A call that notifies {"a":1}
    // and resolves {"b":2} before returning is answered with PROGRESS {"a":1}, then DONE {"b":2}.
    if (const std::optional<std::string>& unheard = deferred->GetUnheardProgress()) {
      ForwardReply(weak, callId, proto::PostCommandReply::PROGRESS, *unheard, JsonCbKind::Progress);
    }
  }
  deferred->Progress(ReactorDeferred::ProgressCb([weak, callId](const std::string& text) {
    ForwardReply(weak, callId, proto::PostCommandReply::PROGRESS, text, JsonCbKind::Progress);
  }));
  deferred->Done(ReactorDeferred::DoneCb([weak, callId](const std::string& text) {
    ForwardReply(weak, callId, proto::PostCommandReply::DONE, text, JsonCbKind::Done);
  }));
  deferred->Fail(ReactorDeferred::FailCb([weak, callId](const std::string& text) {
    ForwardReply(weak, callId, proto::PostCommandReply::FAIL, text, JsonCbKind::Fail);
  }));
}

void ProtobufReactor::ForwardReply(const std::weak_ptr<ProtobufReactor>& weak, int32_t callId,
                                   proto::PostCommandReply::Type type, const std::string& text,
                                   JsonCbKind kind) {
  // Text already in the form its node writes as goes out unparsed.
  if (json::IsCompactForm(text)) {
    if (auto self = weak.lock()) self->SendCompactReply(callId, type, text);
    return;
  }
  // Other text is parsed and written again, so the wire carries the compact form. Text that does
  // not parse goes out as an empty object under the same reply type.
  const json::Node node = ParseForJsonCb(text, kind);
  if (auto self = weak.lock()) self->SendReply(callId, type, node);
}

void ProtobufReactor::SendReply(int32_t callId, proto::PostCommandReply::Type type,
                                const json::Node& node) {
  SendCompactReply(callId, type, node.Write());
}

void ProtobufReactor::SendCompactReply(int32_t callId, proto::PostCommandReply::Type type,
                                       const std::string& json) {
  LOG(rpc, 5) << "protobuf reactor got reply  (call_id:" << callId
              << " type:" << static_cast<int>(type) << ")";
  proto::Update update;
  protocol::BuildCommandReply(update, callId, type, json);
  if (send_(update)) return;
  // Refused (too large for a frame): the client still hears the call ended.
  LOG(rpc, 1) << "reply too large (call_id:" << callId << ")";
  json::Node failure;
  failure.Set("error", std::string("reply too large"));
  protocol::BuildCommandReply(update, callId, proto::PostCommandReply::FAIL, failure.Write());
  // The short failure is tried once; if it is refused as well, that is only logged.
  if (!send_(update)) LOG(rpc, 1) << "could not send reply (call_id:" << callId << ")";
}

}  // namespace veldrin::rpc
