#include "lib/rpc/request.h"

#include <atomic>
#include <charconv>
#include <ostream>
#include <string_view>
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

namespace {

// A call's text, part by part, to `put`: the one place both the string
// and the streamed forms come from. A call's deferred is named with it,
// so the string is built without a stream.
template <typename Put>
void PutFunctionText(const Function& function, Put&& put) {
  if (function.object.empty()) {
    put("[function fn:");
  } else {
    put("[method obj:");
    put(function.object);
    put(" fn:");
  }
  // Decimal whatever the stream's flags.
  char id[12];
  const char* const end = std::to_chars(id, id + sizeof id, function.call_id).ptr;
  put(std::string_view(id, static_cast<size_t>(end - id)));
  put(" route:");
  put(function.route);
  put("]");
}

}  // namespace

std::string ToString(const Function& function) {
  std::string text;
  text.reserve(32 + function.object.size() + function.route.size());
  PutFunctionText(function, [&text](std::string_view part) { text.append(part); });
  return text;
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
  PutFunctionText(function, [&out](std::string_view part) { out << part; });
  return out;
}
std::ostream& operator<<(std::ostream& out, const Trace& trace) { return out << ToString(trace); }
std::ostream& operator<<(std::ostream& out, const UnTrace& untrace) {
  return out << ToString(untrace);
}

}  // namespace veldrin::rpc
