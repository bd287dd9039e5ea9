#include "lib/rpc/request.h"

#include <atomic>
#include <charconv>
#include <ostream>
#include <sstream>
#include <utility>

namespace veldrin::rpc {
namespace {

std::atomic<int32_t> nextCallId{1};

}  // namespace

int32_t NextCallId() { return nextCallId.fetch_add(1, std::memory_order_relaxed); }

std::ostream& operator<<(std::ostream& out, const Session& session) {
  return out << "[session player_id:" << session.player_id << "]";
}

Function::Function() : RequestBase(nullptr, NextCallId()) {}

Function::Function(SessionPtr caller, int32_t callId, std::string route, json::Node args)
    : RequestBase(std::move(caller), callId), route(std::move(route)), args(std::move(args)) {}

std::string ToString(const Function& function) {
  std::ostringstream text;
  text << function;
  return text.str();
}

std::string ToString(const Trace& trace) {
  return "[trace " + std::to_string(trace.call_id) + " " + trace.object + "]";
}

std::string ToString(const UnTrace& untrace) {
  return "[untrace " + std::to_string(untrace.call_id) + " " + untrace.object + "]";
}

// Streamed in parts: the dispatch line is admitted far more often than it
// is written, and then builds nothing.
std::ostream& operator<<(std::ostream& out, const Function& function) {
  if (!out) return out;
  if (function.object.empty()) {
    out << "[function fn:";
  } else {
    out << "[method obj:" << function.object << " fn:";
  }
  // Decimal whatever the stream's flags.
  char id[12];
  const char* const end = std::to_chars(id, id + sizeof id, function.call_id).ptr;
  return out.write(id, end - id) << " route:" << function.route << "]";
}
std::ostream& operator<<(std::ostream& out, const Trace& trace) { return out << ToString(trace); }
std::ostream& operator<<(std::ostream& out, const UnTrace& untrace) {
  return out << ToString(untrace);
}

}  // namespace veldrin::rpc
