#include "lib/rpc/lua/lua_promise.h"

#include <utility>

#include "core/log.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/rpc/lua/lua_state_life.h"

namespace veldrin::rpc {
namespace {

// What the callbacks left on the call's deferred reach: nothing once the
// promise or its Lua state is gone, since the deferred may outlive both.
struct PromiseLink {
  std::weak_ptr<LuaPromise> promise;
  std::weak_ptr<const void> stateLife;
  lua::ScriptHost* host;  // alive while the state is

  std::shared_ptr<LuaPromise> Lock() const {
    if (stateLife.expired()) return nullptr;
    return promise.lock();
  }
};

}  // namespace

std::shared_ptr<LuaPromise> LuaPromise::Create(lua_State* L, ReactorDeferredPtr deferred,
                                               std::string name) {
  auto promise = std::make_shared<LuaPromise>(deferred, std::move(name));
  LOG(lua.code, 7) << promise->GetLogPrefix() << "saving lua promise";
  lua::ScriptHost* host = lua::ScriptHost::GetScriptHost(L);
  host->SaveLuaPromise(promise);

  const PromiseLink link{promise, WatchLuaState(L), host};
  deferred->Done(ReactorDeferred::JsonCb([link](const json::Node& node) {
    if (const std::shared_ptr<LuaPromise> p = link.Lock()) p->Resolve(link.host->JsonToLua(node));
  }));
  deferred->Fail(ReactorDeferred::JsonCb([link](const json::Node& node) {
    if (const std::shared_ptr<LuaPromise> p = link.Lock()) p->Reject(link.host->JsonToLua(node));
  }));
  deferred->Progress(ReactorDeferred::JsonCb([link](const json::Node& node) {
    if (const std::shared_ptr<LuaPromise> p = link.Lock()) p->Notify(link.host->JsonToLua(node));
  }));
  deferred->Always([link] {
    const std::shared_ptr<LuaPromise> p = link.Lock();
    if (!p) return;
    LOG(lua.code, 7) << p->GetLogPrefix() << "freeing lua promise";
    link.host->FreeLuaPromise(p);
  });
  return promise;
}

LuaPromise::LuaPromise(ReactorDeferredPtr deferred, std::string name)
    : Deferred(name), deferred_(std::move(deferred)), callName_(std::move(name)) {
  LOG(lua.code, 7) << GetLogPrefix() << "creating lua promise";
}

LuaPromise::~LuaPromise() {
  LOG(lua.code, 7) << GetLogPrefix() << "lua promise destructor";
  // The host holds a promise until its call settles: one still waiting goes
  // with its host's state, whose callbacks hear nothing of it. A load
  // replaces the client's host so, and has not failed.
  ForgetCallbacks();
  Destroy();
}

void LuaPromise::Destroy() {
  LOG(lua.code, 7) << GetLogPrefix()
                   << "destroying lua promise wrapper (refcount:" << deferred_.use_count() << ")";
  deferred_.reset();
}

std::ostream& operator<<(std::ostream& out, const LuaPromise& promise) {
  return out << "[" << promise.GetLogPrefix() << " state: " << promise.GetStateName() << "]";
}

}  // namespace veldrin::rpc
