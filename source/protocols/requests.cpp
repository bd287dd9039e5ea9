#include "protocols/requests.h"

namespace veldrin::protocol {

namespace tp = tesseract::protocol;

namespace {

tp::PostCommandRequest& StartPostCommand(tp::Request& request, int32_t callId,
                                         tp::PostCommandRequest::Op op) {
  request.Clear();
  request.set_type(tp::Request::PostCommandRequest);
  tp::PostCommandRequest& post = *request.MutableExtension(tp::PostCommandRequest::extension);
  post.set_call_id(callId);
  post.set_op(op);
  return post;
}

}  // namespace

void BuildCallRequest(tp::Request& request, int32_t callId, const std::string& object,
                      const std::string& route, const std::string& args) {
  tp::PostCommandRequest& post = StartPostCommand(request, callId, tp::PostCommandRequest::CALL);
  post.set_object(object);
  post.set_route(route);
  post.set_args(args);
}

void BuildInstallTraceRequest(tp::Request& request, int32_t callId, const std::string& route) {
  StartPostCommand(request, callId, tp::PostCommandRequest::INSTALL_TRACE).set_route(route);
}

void BuildRemoveTraceRequest(tp::Request& request, int32_t callId) {
  StartPostCommand(request, callId, tp::PostCommandRequest::REMOVE_TRACE);
}

void BuildFinishedUpdate(tp::Request& request, uint32_t sequenceNumber) {
  request.Clear();
  request.set_type(tp::Request::FinishedUpdate);
  request.MutableExtension(tp::FinishedUpdate::extension)->set_sequence_number(sequenceNumber);
}

void DispatchRequest(const tp::Request& request, RequestHandler& handler) {
  switch (request.type()) {
    case tp::Request::PostCommandRequest:
      handler.OnPostCommandRequest(request.GetExtension(tp::PostCommandRequest::extension));
      return;
    case tp::Request::FinishedUpdate:
      handler.OnFinishedUpdate(request.GetExtension(tp::FinishedUpdate::extension));
      return;
  }
}

}  // namespace veldrin::protocol
