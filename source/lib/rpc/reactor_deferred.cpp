#include "lib/rpc/reactor_deferred.h"

#include <utility>

#include "core/assert.h"
#include "core/log.h"

namespace veldrin::rpc {
namespace {

constexpr const char* kSourceName = "source/lib/rpc/reactor_deferred";

// The node the callback gets: the parsed text, else an empty object.
json::Node ParseForCallback(const std::string& text, const char* handler, bool quoteText) {
  json::Node node;
  std::string error;
  if (!json::Node::Parse(text, node, error)) {
    LOG(rpc, 1) << "critical error parsing json content " << handler << " handler: " << error
                << (quoteText ? " json string:\n" + text : std::string());
    return json::Node();
  }
  return node;
}

// Outcomes are objects or arrays; the check's text is the fixed one.
void CheckObjectOrArray(const json::Node& n, int line) {
  if (n.GetType() == json::JSON_NODE || n.GetType() == json::JSON_ARRAY) return;
  core::FailAssertion("n.type() == JSON_NODE || n.type() == JSON_ARRAY", kSourceName, line);
}

}  // namespace

ReactorDeferred::ReactorDeferred(std::string name)
    : Deferred(std::move(name), R"({"error":"promise destroyed with no resolve or reject call"})") {
}

void ReactorDeferred::Resolve(const json::Node& n) {
  CheckObjectOrArray(n, 36);
  Resolve(n.Write());
}

void ReactorDeferred::Reject(const json::Node& n) {
  CheckObjectOrArray(n, 41);
  Reject(n.Write());
}

void ReactorDeferred::Notify(const json::Node& n) {
  CheckObjectOrArray(n, 46);
  Notify(n.Write());
}

void ReactorDeferred::ResolveWithMsg(const std::string& message) {
  Resolve(std::string(R"({ "success": "true", "msg" : )") + QuoteJsonString(message) + " }");
}

void ReactorDeferred::RejectWithMsg(const std::string& message) {
  Reject(std::string(R"({ "error": )") + QuoteJsonString(message) + " }");
}

void ReactorDeferred::Done(JsonCb cb) {
  Done(DoneCb([cb = std::move(cb)](const std::string& text) {
    cb(ParseForCallback(text, "Done", false));
  }));
}

void ReactorDeferred::Fail(JsonCb cb) {
  Fail(FailCb([cb = std::move(cb)](const std::string& text) {
    cb(ParseForCallback(text, "Fail", false));
  }));
}

void ReactorDeferred::Progress(JsonCb cb) {
  Progress(ProgressCb([cb = std::move(cb)](const std::string& text) {
    cb(ParseForCallback(text, "Notify", true));
  }));
}

std::string QuoteJsonString(const std::string& text) {
  // The writer's own escaping, so both agree on what JSON requires.
  json::Node holder(json::JSON_ARRAY);
  holder.Add(text);
  const std::string written = holder.Write();
  return written.substr(1, written.size() - 2);
}

std::ostream& operator<<(std::ostream& out, const ReactorDeferred& deferred) {
  return out << "[" << deferred.GetLogPrefix() << " state: " << deferred.GetStateName() << "]";
}

}  // namespace veldrin::rpc
