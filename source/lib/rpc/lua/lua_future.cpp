/*
 * Carries the outcome of a call served by Lua back to the call's deferred. The constructor
 * attaches callbacks to the future itself, and each converts the Lua value to JSON and settles the
 * call with it. They share one holder of the deferred with Destroy, so emptying it cuts them all
 * off at once.
 */
#include "lib/rpc/lua/lua_future.h"

#include <exception>
#include <utility>

#include "core/log.h"
#include "lib/lua/script_host/lua_json.h"
#include "lib/lua/script_host/script_host.h"

namespace veldrin::rpc {
namespace {

// Settles the call with the outcome's JSON form; an outcome with no JSON
// form fails the call instead, with a line, as a number that is not finite
// does.
void Settle(ReactorDeferred& call, void (ReactorDeferred::*settle)(const json::Node&), lua_State* L,
            const luabind::object& value) {
  // Keeps the text past the catch, where the exception itself ends.
  std::string refused;
  try {
    (call.*settle)(CallResultToJson(L, value));
    return;
  } catch (const lua::NoJsonForm& error) {
    refused = error.what();
  }
  LOG(lua.code, 1) << call.GetLogPrefix() << " answer refused: " << refused;
  call.RejectWithMsg("answer refused: " + refused);
}

using JsonSettle = void (ReactorDeferred::*)(const json::Node&);

}  // namespace

LuaFuture::LuaFuture(lua_State* L, ReactorDeferredPtr deferred, std::string name)
    : Deferred(name),
      deferred_(std::make_shared<ReactorDeferredPtr>(std::move(deferred))),
      callName_(std::move(name)) {
  LOG(lua.code, 7) << GetLogPrefix() << "creating lua future";
  const std::shared_ptr<ReactorDeferredPtr> call = deferred_;
  Done([L, call](const luabind::object& value) {
    if (*call) Settle(**call, static_cast<JsonSettle>(&ReactorDeferred::Resolve), L, value);
  });
  Progress([L, call](const luabind::object& value) {
    // Progress goes through Settle too, so a progress value with no JSON form fails the whole call
    // rather than being skipped.
    if (*call) Settle(**call, static_cast<JsonSettle>(&ReactorDeferred::Notify), L, value);
  });
  Fail([L, call](const luabind::object& value) {
    if (*call) Settle(**call, static_cast<JsonSettle>(&ReactorDeferred::Reject), L, value);
  });
}

LuaFuture::~LuaFuture() {
  LOG(lua.code, 7) << GetLogPrefix() << "lua future destructor";
  // Runs before the base's destructor, so a callback fired from there finds the holder empty and
  // leaves the call alone.
  Destroy();
}

void LuaFuture::Destroy() {
  // May run twice, once by hand and once from the destructor; the second time the inner pointer is
  // empty and the count reads 0.
  LOG(lua.code, 7) << GetLogPrefix() << "destroying lua Future wrapper (refcount:"
                   << (*deferred_ ? deferred_->use_count() : 0) << ")";
  deferred_->reset();
}

json::Node CallResultToJson(lua_State* L, const luabind::object& value) {
  json::Node result(json::JSON_NODE);
  if (!value.is_valid()) {
    result.Set<std::string>("error", "call returned invalid json object");
    return result;
  }
  std::string failure;
  try {
    const lua::StrictLuaToJson strict;
    // The host's own conversion takes the value by reference: no copy, so
    // no registry reference.
    json::Node converted = lua::ScriptHost::GetScriptHost(L)->LuaToJson(value);
    if (converted.GetType() == json::JSON_NODE || converted.GetType() == json::JSON_ARRAY) {
      return converted;
    }
    result.Set("result", converted);
    return result;
  } catch (const lua::NoJsonForm&) {
    // Passed on so that Settle rejects the call. Turned into an error object below, it would
    // resolve a finished call as a success.
    throw;
  } catch (const std::exception& error) {
    // Rethrows when the host does not filter exceptions.
    lua::ScriptHost::GetScriptHost(L)->ReportCStackException(L, error);
    failure = error.what();
  }
  // Returned, not thrown: a future that Lua resolved still resolves its call, with this object as
  // the result.
  result.Set<std::string>("error", "error converting call result: " + failure);
  return result;
}

std::ostream& operator<<(std::ostream& out, const LuaFuture& future) {
  return out << "[" << future.GetLogPrefix() << " state: " << future.GetStateName() << "]";
}

}  // namespace veldrin::rpc
