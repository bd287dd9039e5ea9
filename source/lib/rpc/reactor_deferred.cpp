/*
 * Carries the outcome of a call or trace as JSON text. Nodes are written to text and messages are
 * wrapped into a small object, and both then go through the text forms of Resolve, Reject and
 * Notify, where anything that is not UTF-8 turns into a rejection. On the listening side, the JSON
 * callbacks are wrapped in text callbacks that parse first. Progress sent before anyone listens is
 * remembered so that it can still be delivered after the call has settled.
 */
#include "lib/rpc/reactor_deferred.h"

#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "core/assert.h"
#include "core/log.h"
#include "lib/json/echo.h"
#include "lib/json/invalid_json.h"
#include "lib/json/utf8.h"
#include "lib/json/write_string.h"

namespace veldrin::rpc {
namespace {

constexpr const char* kSourceName = "source/lib/rpc/reactor_deferred";

// Never destroyed: deferreds held by statics may die after this unit's
// constants.
const std::string& DestroyedUnsettled() {
  static const std::string* const text =
      new std::string(R"({"error":"promise destroyed with no resolve or reject call"})");
  return *text;
}

// Outcomes are objects or arrays; the check's text is the fixed one.
void CheckObjectOrArray(const json::Node& n, int line) {
  // `line` is a constant given by the caller, not the real position, so the report stays the same
  // when code moves. 36 stands for Resolve, 41 for Reject and 46 for Notify.
  if (n.GetType() == json::JSON_NODE || n.GetType() == json::JSON_ARRAY) return;
  core::FailAssertion("n.type() == JSON_NODE || n.type() == JSON_ARRAY", kSourceName, line);
}

bool NeedsEscapes(const std::string& message) {
  for (const char c : message) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
    // control characters, sending all non-ASCII text down the slow path.
    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') return true;
  }
  return false;
}

// `head` + the message quoted + " }". A short message with nothing to
// escape is put together on the stack and copied out once.
std::string WrapMessage(std::string_view head, const std::string& message) {
  constexpr std::string_view kTail = "\" }";
  char room[256];
  // The extra 1 is the opening quote; the tail holds the closing one. Rejecting with "x" gives 11
  // + 1 + 1 + 3 = 16 bytes, { "error": "x" }. With that head, messages of up to 241 bytes fit the
  // buffer.
  const size_t size = head.size() + 1 + message.size() + kTail.size();
  if (size <= sizeof room && !NeedsEscapes(message)) {
    char* at = room;
    std::memcpy(at, head.data(), head.size());
    at += head.size();
    *at++ = '"';
    std::memcpy(at, message.data(), message.size());
    at += message.size();
    std::memcpy(at, kTail.data(), kTail.size());
    return std::string(room, size);
  }
  std::string text;
  // The 8 spare bytes leave room for a few escapes before the string has to grow.
  text.reserve(size + 8);
  text.append(head);
  json::AppendQuoted(message, text);
  text += " }";
  return text;
}

}  // namespace

ReactorDeferred::ReactorDeferred(std::string name)
    : Deferred(std::move(name), &DestroyedUnsettled()) {}

bool ReactorDeferred::RefusedAsText(const std::string& text) {
  // A settled deferred is left to the base, and its text is not scanned.
  if (!IsWaiting(GetState()) || json::IsUtf8(text)) return false;
  constexpr const char* kRefusal = "answer refused: a text that is not UTF-8 has no JSON form";
  LOG(rpc, 1) << GetLogPrefix() << " " << kRefusal;
  // This comes back here through Reject, but the refusal is plain ASCII and passes, so it recurses
  // just once.
  RejectWithMsg(kRefusal);
  return true;
}

void ReactorDeferred::Resolve(std::string text) {
  if (!RefusedAsText(text)) Deferred::Resolve(std::move(text));
}

void ReactorDeferred::Reject(const std::string& text) {
  if (!RefusedAsText(text)) Deferred::Reject(text);
}

void ReactorDeferred::Notify(std::string text) {
  // Bad progress text fails the whole call, not just this one notice.
  if (RefusedAsText(text)) return;
  // Only while no one listens: a trace's listeners come at once, and its
  // every change would be copied otherwise.
  if (!heard_ && IsWaiting(GetState())) unheard_ = text;
  Deferred::Notify(std::move(text));
}

void ReactorDeferred::Progress(ProgressCb cb) {
  // A listener that comes while waiting hears the latest value from the
  // base; once settled it hears nothing, and the value stays for whoever
  // answers the caller.
  if (IsWaiting(GetState())) {
    // Set before the base sees the listener, so a Notify made from inside the callback is not
    // stored as unheard.
    heard_ = true;
    unheard_.reset();
  }
  Deferred::Progress(std::move(cb));
}

void ReactorDeferred::Resolve(const json::Node& n) {
  CheckObjectOrArray(n, 36);
  // An empty result means WriteOrFail has already rejected, so there is nothing more to do.
  if (std::optional<std::string> text = WriteOrFail(n)) Resolve(std::move(*text));
}

void ReactorDeferred::Reject(const json::Node& n) {
  CheckObjectOrArray(n, 41);
  if (std::optional<std::string> text = WriteOrFail(n)) Reject(std::move(*text));
}

void ReactorDeferred::Notify(const json::Node& n) {
  CheckObjectOrArray(n, 46);
  if (std::optional<std::string> text = WriteOrFail(n)) Notify(std::move(*text));
}

std::optional<std::string> ReactorDeferred::WriteOrFail(const json::Node& n) {
  std::string failure;
  try {
    return n.Write();
  } catch (const json::InvalidJson& error) {
    failure = error.what();
  }
  // Rejecting after the handler has ended lets the fail callbacks run with no exception in flight.
  // It applies to progress too: notifying a node with a NaN ends the call as failed.
  RejectWithMsg(failure);
  return std::nullopt;
}

void ReactorDeferred::ResolveWithMsg(const std::string& message) {
  // "success" is the string "true", not a JSON boolean.
  Resolve(WrapMessage(R"({ "success": "true", "msg" : )", message));
}

void ReactorDeferred::RejectWithMsg(const std::string& message) {
  Reject(WrapMessage(R"({ "error": )", message));
}

void ReactorDeferred::Done(JsonCb cb) {
  // Naming DoneCb selects the text overload; a JsonCb here would call this method again. Each JSON
  // callback parses the text for itself.
  Done(DoneCb([cb = std::move(cb)](const std::string& text) {
    cb(ParseForJsonCb(text, JsonCbKind::Done));
  }));
}

void ReactorDeferred::Fail(JsonCb cb) {
  Fail(FailCb([cb = std::move(cb)](const std::string& text) {
    cb(ParseForJsonCb(text, JsonCbKind::Fail));
  }));
}

void ReactorDeferred::Progress(JsonCb cb) {
  Progress(ProgressCb([cb = std::move(cb)](const std::string& text) {
    cb(ParseForJsonCb(text, JsonCbKind::Progress));
  }));
}

json::Node ParseForJsonCb(const std::string& text, JsonCbKind kind) {
  json::Node node;
  std::string error;
  if (json::Node::Parse(text, node, error)) return node;
  const char* const handler = kind == JsonCbKind::Done   ? "Done"
                              : kind == JsonCbKind::Fail ? "Fail"
                                                         : "Notify";
  // The handler name for progress is "Notify", and only that kind logs the text itself, clipped.
  LOG(rpc, 1) << "critical error parsing json content " << handler << " handler: " << error
              << (kind == JsonCbKind::Progress ? " json string:\n" + json::Clipped(text)
                                               : std::string());
  return json::Node();
}

std::string QuoteJsonString(const std::string& text) {
  std::string quoted;
  json::AppendQuoted(text, quoted);
  return quoted;
}

std::ostream& operator<<(std::ostream& out, const ReactorDeferred& deferred) {
  return out << "[" << deferred.GetLogPrefix() << " state: " << deferred.GetStateName() << "]";
}

}  // namespace veldrin::rpc
