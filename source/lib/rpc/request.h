#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "lib/json/node.h"

namespace veldrin::rpc {

// The party a request came from; the server has one, "player_1".
struct Session {
  std::string player_id;
};
using SessionPtr = std::shared_ptr<Session>;

// "[session player_id:" + id + "]"
std::ostream& operator<<(std::ostream& out, const Session& session);

// The next call id of the process: 1 first, shared by both threads.
int32_t NextCallId();

// What every request record starts with.
struct RequestBase {
  RequestBase(SessionPtr caller, int32_t callId) : caller(std::move(caller)), call_id(callId) {}

  SessionPtr caller;  // empty for a call made on the same side
  int32_t call_id;
};

// One call; `object` is empty for a plain function, `args` normally an array.
struct Function : RequestBase {
  Function();  // takes the next call id
  Function(SessionPtr caller, int32_t callId, std::string route, json::Node args);

  std::string object;
  std::string route;
  json::Node args{json::JSON_ARRAY};
};

// Start following `object` (an object address or a resource path).
struct Trace : RequestBase {
  Trace(SessionPtr caller, int32_t callId, std::string object)
      : RequestBase(std::move(caller), callId), object(std::move(object)) {}

  std::string object;
};

// Stop the trace installed under `call_id`; `object` may be empty.
struct UnTrace : RequestBase {
  UnTrace(SessionPtr caller, int32_t callId, std::string object)
      : RequestBase(std::move(caller), callId), object(std::move(object)) {}

  std::string object;
};

// "[method obj:o fn:12 route:r]", or "[function fn:12 route:r]" without an
// object; "[trace 12 o]"; "[untrace 12 o]".
std::string ToString(const Function& function);
std::string ToString(const Trace& trace);
std::string ToString(const UnTrace& untrace);
std::ostream& operator<<(std::ostream& out, const Function& function);
std::ostream& operator<<(std::ostream& out, const Trace& trace);
std::ostream& operator<<(std::ostream& out, const UnTrace& untrace);

}  // namespace veldrin::rpc
