/*
 * Tracks one selected entity through a weak pointer plus its store and object ids, and tells the
 * user interface and a hook about it. SelectEntity is the central path: lookups by address and the
 * destruction of the selected entity both end there. An event is queued only on a change, while
 * the hook runs on each request.
 */
#include "client/ui/selection.h"

#include <utility>

#include "core/log.h"
#include "dm/record_trace.h"
#include "dm/store.h"
#include "lib/json/node.h"
#include "lib/rpc/http_reactor.h"
#include "om/entity.h"

namespace veldrin::client {
namespace {

// The trace category of the client's buffered traces, fired every frame.
constexpr int kSelectionTraceCategory = 2;

std::shared_ptr<om::Entity> FindEntity(int storeId, const std::string& address) {
  const dm::Store* store = dm::Store::FindStore(storeId);
  if (!store) return nullptr;
  // The cast gives null when the address holds no entity, the same answer as for an unknown store.
  return std::dynamic_pointer_cast<om::Entity>(store->FetchObjectByAddress(address));
}

}  // namespace

Selection::Selection(rpc::HttpReactor& http, SelectionHook hook)
    : http_(http), hook_(std::move(hook)), self_(std::make_shared<Selection*>(this)) {}

Selection::~Selection() {
  // Reset before the trace, so a callback that fires while the trace goes away finds no selection
  // to call.
  self_.reset();
  selectionTrace_.reset();
}

bool Selection::IsSelected(const std::shared_ptr<om::Entity>& entity) const {
  // Tests the id, not the weak pointer. When selected entity 7 dies the pointer expires but the id
  // stays 7, so SelectEntity(nullptr) still counts as a change and queues the event.
  if (!entity) return selectedEntityId_ == 0;
  return !selectedEntity_.expired() && entity->GetStore().GetStoreId() == selectedStoreId_ &&
         entity->GetObjectId() == selectedEntityId_;
}

void Selection::SelectEntity(const std::shared_ptr<om::Entity>& entity) {
  LOG(client.core, 3) << "selecting " << entity;
  if (IsSelected(entity)) {
    LOG(client.core, 3) << "same entity.  bailing";
  } else {
    selectedEntity_ = entity;
    selectedStoreId_ = entity ? entity->GetStore().GetStoreId() : 0;
    selectedEntityId_ = entity ? entity->GetObjectId() : 0;
    json::Node data;
    if (entity) {
      LOG(client.core, 3) << "selected entity " << entity;
      const std::weak_ptr<Selection*> self = self_;
      // Replaces the trace of the entity selected before. Clearing the selection leaves the trace
      // in place.
      selectionTrace_ = entity->TraceChanges("selection", kSelectionTraceCategory);
      selectionTrace_->OnDestroyed([self] {
        if (const auto selection = self.lock()) (*selection)->SelectEntity(nullptr);
      });
      data.Set<std::string>("selected_entity", entity->GetObjectAddress());
    } else {
      LOG(client.core, 3) << "cleared selected entity.";
    }
    // After clearing, `data` has no "selected_entity" member.
    http_.QueueEvent("veldrin_selection_changed", data);
  }
  if (hook_) {
    const std::shared_ptr<om::Entity> selected = selectedEntity_.lock();
    hook_(selected ? selected->GetObjectId() : 0);
  }
}

void Selection::SelectByAddress(const std::string& address) {
  LOG(client.core, 5) << "veldrin:client:select_entity " << address;
  std::shared_ptr<om::Entity> entity = FindEntity(2, address);
  if (!entity) entity = FindEntity(3, address);
  if (!entity) return;
  LOG(client.core, 5) << " selecting " << entity;
  SelectEntity(entity);
}

// Unlike SelectEntity(nullptr), this also drops the trace and does not call the hook.
void Selection::Clear() {
  selectedEntity_.reset();
  selectedStoreId_ = 0;
  selectedEntityId_ = 0;
  selectionTrace_.reset();
}

}  // namespace veldrin::client
