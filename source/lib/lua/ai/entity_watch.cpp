#include "lib/lua/ai/entity_watch.h"

#include <algorithm>
#include <string>
#include <utility>

#include "dm/map_trace.h"
#include "dm/store.h"
#include "dm/trace.h"
#include "lib/lua/ai/entity_state.h"
#include "lib/lua/ai/lua_library.h"
#include "lib/lua/register.h"
#include "lib/lua/script_host/script_host.h"
#include "om/components/data_store.h"
#include "om/components/mob.h"
#include "om/entity.h"

namespace veldrin::lua::ai {
namespace {

// The simulation's buffered Lua tracer: its traces fire from the game
// loop's flush, where Lua may run, never from inside the change itself.
constexpr int kLuaTraceCategory = 5;
constexpr const char* kTraceReason = "ai entity watch";
// A parent loop is a fault elsewhere; the chain stops rather than spins.
constexpr size_t kMaxChain = 64;

// The name of the game's carry block, from its data; empty when it names
// none.
std::string CarryComponentName(lua_State* L) {
  std::string name;
  if (PushGameEntitiesField(L, "CARRY_COMPONENT")) {
    if (lua_type(L, -1) == LUA_TSTRING) name = lua_tostring(L, -1);
    lua_pop(L, 1);
  }
  return name;
}

bool SameValue(lua_State* L, const luabind::object& a, const luabind::object& b) {
  PushValue(L, a);
  PushValue(L, b);
  const bool same = lua_equal(L, -1, -2) != 0;
  lua_pop(L, 2);
  return same;
}

}  // namespace

std::shared_ptr<EntityWatch> EntityWatch::Start(lua_State* L, std::weak_ptr<om::Entity> entity,
                                                ChangedCb changed) {
  ScriptHost* host = ScriptHost::GetScriptHost(L);
  // Only the simulation's store has the buffered Lua tracer; a frame on an
  // entity of another store thinks unwatched, and the script hears why.
  if (const std::shared_ptr<om::Entity> alive = entity.lock()) {
    const dm::Store* store = dm::Store::FindStore(alive->GetStoreId());
    if (!store || !store->HasTracer(kLuaTraceCategory)) {
      host->ReportLuaError("ai entity watch: the entity's store has no trace set for category " +
                               std::to_string(kLuaTraceCategory),
                           "");
      return nullptr;
    }
  }
  auto watch = std::make_shared<EntityWatch>(host, std::move(entity), std::move(changed));
  if (const std::shared_ptr<om::Entity> alive = watch->TraceMobChain()) {
    if (const std::shared_ptr<om::Mob> mob = alive->GetComponent<om::Mob>()) {
      watch->location_ = mob->GetWorldLocation();
      watch->located_ = true;
    }
  }
  watch->RunReported([&watch](lua_State* T) { watch->carryComponent_ = CarryComponentName(T); });
  if (watch->TraceCarrying()) {
    watch->RunReported(
        [&watch](lua_State* T) { watch->carrying_ = EntityState(watch->entity_).GetCarrying(T); });
  }
  return watch;
}

EntityWatch::EntityWatch(ScriptHost* host, std::weak_ptr<om::Entity> entity, ChangedCb changed)
    : host_(host), entity_(std::move(entity)), changed_(std::move(changed)) {}

size_t EntityWatch::GetTraceCount() const {
  return mobChain_.size() + (moblessTrace_ ? 1 : 0) + (componentsTrace_ ? 1 : 0) +
         (carryTrace_ ? 1 : 0);
}

std::shared_ptr<om::Entity> EntityWatch::TraceMobChain() {
  const std::shared_ptr<om::Entity> entity = entity_.lock();
  if (!entity) {
    DropTraces();
    return nullptr;
  }
  std::vector<std::shared_ptr<om::Mob>> chain;
  std::shared_ptr<om::Entity> mobless;
  for (std::shared_ptr<om::Entity> at = entity; at && chain.size() < kMaxChain;) {
    std::shared_ptr<om::Mob> mob = at->GetComponent<om::Mob>();
    if (!mob) {
      mobless = std::move(at);
      break;
    }
    if (std::find(chain.begin(), chain.end(), mob) != chain.end()) break;
    at = mob->GetParent().lock();
    chain.push_back(std::move(mob));
  }
  // A mob added there while the watch runs extends the chain.
  if (!mobless) {
    mobless_.reset();
    moblessTrace_.reset();
  } else if (mobless != mobless_.lock()) {
    mobless_ = mobless;
    moblessTrace_ =
        Follow(mobless->GetComponentsField().TraceChanges(kTraceReason, kLuaTraceCategory),
               &EntityWatch::OnMobChanged);
  }
  // A walking entity's mob changes on every step: the traces stay unless
  // the chain itself changed.
  const bool same = chain.size() == mobChain_.size() &&
                    std::equal(chain.begin(), chain.end(), mobChain_.begin(),
                               [](const std::shared_ptr<om::Mob>& mob, const MobLink& link) {
                                 return mob == link.mob.lock();
                               });
  if (same) return entity;
  std::vector<MobLink> traced;
  for (const std::shared_ptr<om::Mob>& mob : chain) {
    traced.push_back({mob, Follow(mob->TraceObjectChanges(kTraceReason, kLuaTraceCategory),
                                  &EntityWatch::OnMobChanged)});
  }
  mobChain_ = std::move(traced);
  return entity;
}

std::shared_ptr<om::Entity> EntityWatch::TraceCarrying() {
  const std::shared_ptr<om::Entity> entity = entity_.lock();
  if (!entity) {
    DropTraces();
    return nullptr;
  }
  // The carry block may come or go with the entity's Lua components.
  if (!componentsTrace_) {
    componentsTrace_ =
        Follow(entity->GetLuaComponentsField().TraceChanges(kTraceReason, kLuaTraceCategory),
               &EntityWatch::OnCarryingMayHaveChanged);
  }
  const std::shared_ptr<om::DataStore> block =
      carryComponent_.empty() ? nullptr : entity->GetLuaComponent(carryComponent_.c_str());
  if (block != carryBlock_.lock()) {
    carryBlock_ = block;
    carryTrace_ = block ? Follow(block->TraceObjectChanges(kTraceReason, kLuaTraceCategory),
                                 &EntityWatch::OnCarryingMayHaveChanged)
                        : nullptr;
  }
  return entity;
}

void EntityWatch::OnMobChanged() {
  const std::shared_ptr<om::Entity> entity = TraceMobChain();
  const std::shared_ptr<om::Mob> mob = entity ? entity->GetComponent<om::Mob>() : nullptr;
  if (!mob) {
    located_ = false;
    return;
  }
  const csg::Point3 now = mob->GetWorldLocation();
  if (!located_) {
    location_ = now;
    located_ = true;
    return;
  }
  if (now.DistanceToSquared(location_) <= kMoveDistance * kMoveDistance) return;
  location_ = now;
  RunReported([this](lua_State* T) { changed_(T, EntityChange::kMoved); });
}

void EntityWatch::OnCarryingMayHaveChanged() {
  if (!TraceCarrying()) return;
  RunReported([this](lua_State* T) {
    luabind::object now = EntityState(entity_).GetCarrying(T);
    if (SameValue(T, now, carrying_)) return;
    carrying_ = std::move(now);
    changed_(T, EntityChange::kCarrying);
  });
}

void EntityWatch::RunReported(const std::function<void(lua_State*)>& body) {
  RunReportedOn(host_->GetCallbackThread(), body);
}

std::shared_ptr<dm::Trace> EntityWatch::Follow(const std::shared_ptr<dm::Trace>& trace,
                                               void (EntityWatch::*handler)()) {
  // The trace holds the watch weakly, and the watch is held while it
  // handles the report: the report may end the watch's owner.
  const std::weak_ptr<EntityWatch> weak = weak_from_this();
  const auto notify = [weak, handler] {
    if (const std::shared_ptr<EntityWatch> watch = weak.lock()) ((*watch).*handler)();
  };
  trace->SetModifiedCallback(notify);
  trace->SetDestroyedCallback(notify);
  return trace;
}

void EntityWatch::DropTraces() {
  mobChain_.clear();
  mobless_.reset();
  moblessTrace_.reset();
  componentsTrace_.reset();
  carryBlock_.reset();
  carryTrace_.reset();
  located_ = false;
}

}  // namespace veldrin::lua::ai
