#include "lib/lua/ai/object_monitor.h"

#include <algorithm>
#include <utility>

#include "core/log.h"
#include "dm/object.h"
#include "dm/trace.h"
#include "lib/lua/ai/assert_sites.h"
#include "lib/lua/ai/lua_library.h"
#include "lib/lua/script_host/script_host.h"
#include "om/entity.h"

namespace veldrin::lua::ai {
namespace {

constexpr int kSyncTrace = 4;

struct Prefix {
  const std::weak_ptr<om::Entity>& entity;
  lua_State* L;
  const std::string& name;
};

std::ostream& operator<<(std::ostream& out, const Prefix& prefix) {
  out << prefix.entity << " [";
  if (log::categories.ai.object_monitor.level >= 9) {
    out << "L:" << static_cast<const void*>(prefix.L) << prefix.name;
  }
  return out << "] ";
}

}  // namespace

#define MONITOR_LOG(L, lvl) \
  LOG(ai.object_monitor, lvl) << Prefix { entity_, L, name_ }

ObjectMonitor::ObjectMonitor(lua_State* L, std::weak_ptr<om::Entity> entity, std::string name)
    : entity_(std::move(entity)), name_(std::move(name)) {
  MONITOR_LOG(L, 9) << "constructing object monitor";
}

ObjectMonitor::~ObjectMonitor() { Destroy(nullptr); }

void ObjectMonitor::ProtectObject(lua_State* L, const std::shared_ptr<dm::Object>& obj) {
  ASSERT_SITE(obj, kMonitorProtectObject);
  const uint32_t id = obj->GetObjectId();
  MONITOR_LOG(L, 9) << "object monitor protecting object " << id;
  for (const Entry& entry : protected_) {
    if (entry.id == id) return;
  }
  // The state that protected the object may be gone when it dies: the
  // notice comes on the host's callback thread, taken at the first protect.
  if (!callbackThread_) callbackThread_ = ScriptHost::GetScriptHost(L)->GetCallbackThread();
  lua_State* const callbackThread = callbackThread_;
  std::shared_ptr<dm::Trace> trace = obj->TraceObjectChanges("object monitor", kSyncTrace);
  std::weak_ptr<ObjectMonitor> weak = weak_from_this();
  trace->SetDestroyedCallback([weak, callbackThread, id]() {
    const std::shared_ptr<ObjectMonitor> monitor = weak.lock();
    if (!monitor) return;
    // The callback may destroy the monitor: its trace, which runs this
    // function, stays alive until the notice is over.
    std::shared_ptr<dm::Trace> holdTrace;
    for (const Entry& entry : monitor->protected_) {
      if (entry.id == id) holdTrace = entry.trace;
    }
    // The destruction may come from native code, outside any call from Lua:
    // what the callback asks of a script's objects runs protected.
    RunReportedOn(callbackThread, [&monitor, id](lua_State* T) {
      monitor->OnObjectDestroyed(T, static_cast<int>(id));
    });
  });
  protected_.push_back({id, std::move(trace)});
}

void ObjectMonitor::UnprotectObject(lua_State* L, uint32_t id) {
  MONITOR_LOG(L, 8) << "object monitor unprotecting object " << id;
  auto found = std::find_if(protected_.begin(), protected_.end(),
                            [id](const Entry& entry) { return entry.id == id; });
  if (found == protected_.end()) return;
  // Released after the vector is consistent again.
  Entry removed = std::move(*found);
  *found = std::move(protected_.back());
  protected_.pop_back();
}

void ObjectMonitor::Pause(lua_State* L) {
  MONITOR_LOG(L, 9) << "pausing object monitor";
  paused_ = true;
}

void ObjectMonitor::Resume(lua_State* L) {
  MONITOR_LOG(L, 9) << "resuming object monitor";
  paused_ = false;
  if (destroyed_) {
    MONITOR_LOG(L, 7) << "at least one object got destroyed while paused.  calling destroyed cb.";
    OnObjectDestroyed(L, 0);
  }
}

void ObjectMonitor::SetDestroyedCb(lua_State*, DestroyedCb cb) { destroyedCb_ = std::move(cb); }

void ObjectMonitor::OnObjectDestroyed(lua_State* L, int id) {
  destroyed_ = true;
  if (paused_) {
    MONITOR_LOG(L, 7) << "ignoring destory of " << id << " (paused!)";
    return;
  }
  if (!destroyedCb_) {
    MONITOR_LOG(L, 7) << "ignoring destory of " << id << " (no destroy cb!)";
    return;
  }
  MONITOR_LOG(L, 7) << "object monitor calling destroyed cb (" << id << " is no more!)";
  // A copy, and the monitor held: the callback may replace itself or
  // destroy its owner.
  const std::shared_ptr<ObjectMonitor> hold = weak_from_this().lock();
  const DestroyedCb callback = destroyedCb_;
  callback(L, id);
}

void ObjectMonitor::Destroy(lua_State* L) {
  MONITOR_LOG(L, 9) << "destroying object monitor";
  std::vector<Entry> released = std::move(protected_);
  protected_.clear();
  destroyedCb_ = nullptr;
}

#undef MONITOR_LOG

}  // namespace veldrin::lua::ai
