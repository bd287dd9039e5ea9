#pragma once

#include <cstdint>
#include <string>

#include "protocols/tesseract.pb.h"

namespace veldrin::protocol {

// Builders of the client's requests. Each fills an envelope the caller owns
// (cleared first) and sets every required field, also where it equals the
// default: an unset required field makes the server's parse fail.

// `object` is present even when empty (a plain function call); `args` is the
// call's arguments as compact JSON text.
void BuildCallRequest(tesseract::protocol::Request& request, int32_t callId,
                      const std::string& object, const std::string& route, const std::string& args);
void BuildInstallTraceRequest(tesseract::protocol::Request& request, int32_t callId,
                              const std::string& route);
void BuildRemoveTraceRequest(tesseract::protocol::Request& request, int32_t callId);
// Acknowledges the update opened by `sequenceNumber` (0 before the first).
void BuildFinishedUpdate(tesseract::protocol::Request& request, uint32_t sequenceNumber);

// What the server does with each kind of request.
class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  virtual void OnPostCommandRequest(const tesseract::protocol::PostCommandRequest& request) = 0;
  virtual void OnFinishedUpdate(const tesseract::protocol::FinishedUpdate& finished) = 0;
};

// Switches on `type` and hands over the payload; an absent payload reads as
// its default instance. A parsed request has no other type.
void DispatchRequest(const tesseract::protocol::Request& request, RequestHandler& handler);

}  // namespace veldrin::protocol
