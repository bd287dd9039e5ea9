#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "core/deferred.h"
#include "lib/json/node.h"

namespace veldrin::rpc {

// The answer of every call and trace: JSON text. Results and progress values
// are an object or an array, failures an object with "error".
class ReactorDeferred : public core::Deferred<std::string, std::string> {
 public:
  using JsonCb = std::function<void(const json::Node&)>;

  explicit ReactorDeferred(std::string name);

  using Deferred::Done;
  using Deferred::Fail;
  using Deferred::Progress;

  // Every outcome and progress text passes here. JSON text is UTF-8: a text
  // that is not would reach the page changed (U+FFFD) and the peer as no
  // JSON, so the call fails instead, with a line that names it.
  void Resolve(std::string text);
  void Reject(const std::string& text);
  // Progress that no listener heard is kept, the latest, until one comes:
  // a call that notifies and settles before its caller listens still has
  // it for the caller (GetUnheardProgress).
  void Notify(std::string text);
  void Progress(ProgressCb cb) override;
  const std::optional<std::string>& GetUnheardProgress() const { return unheard_; }

  // The node must be an object or an array; it travels as compact text. A
  // node the writer refuses (a number that is not finite) fails the call
  // with the writer's error instead, so the caller is still answered.
  void Resolve(const json::Node& node);
  void Reject(const json::Node& node);
  void Notify(const json::Node& node);

  // { "success": "true", "msg" : <message> }
  void ResolveWithMsg(const std::string& message);
  // { "error": <message> }
  void RejectWithMsg(const std::string& message);

  // The text is parsed before the callback runs; text that is no JSON is
  // logged and reaches it as an empty object.
  void Done(JsonCb cb);
  void Fail(JsonCb cb);
  void Progress(JsonCb cb);

 private:
  // The node's text; empty once the writer refused it and the deferred
  // failed with its error.
  std::optional<std::string> WriteOrFail(const json::Node& node);
  // True once a waiting deferred was failed for `text`, which is no UTF-8.
  bool RefusedAsText(const std::string& text);

  bool heard_ = false;
  std::optional<std::string> unheard_;
};

using ReactorDeferredPtr = std::shared_ptr<ReactorDeferred>;

enum class JsonCbKind { Done, Fail, Progress };
// The node a JSON callback of that kind is called with for `text`: the
// parsed text, else (logged under the callback's kind) an empty object.
json::Node ParseForJsonCb(const std::string& text, JsonCbKind kind);

// A message as a JSON string, quotes included, escaped as JSON requires.
std::string QuoteJsonString(const std::string& text);

// "[" + log prefix + " state: " + state name + "]"
std::ostream& operator<<(std::ostream& out, const ReactorDeferred& deferred);

}  // namespace veldrin::rpc
