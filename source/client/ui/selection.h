#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace veldrin::dm {
class Record;
template <typename R>
class RecordTrace;
}  // namespace veldrin::dm
namespace veldrin::om {
class Entity;
}
namespace veldrin::rpc {
class HttpReactor;
}

namespace veldrin::client {

// The one selected entity of either store, and the user interface's event
// "veldrin_selection_changed" when it changes. An entity is the selected
// one only while it lives and has the same store and id. Client thread only.
class Selection {
 public:
  // Called with the selected entity's id (0 for none) after every
  // selection request; the debug shapes follow it in their mode 1.
  using SelectionHook = std::function<void(int32_t)>;

  Selection(rpc::HttpReactor& http, SelectionHook hook);
  ~Selection();

  void SelectEntity(const std::shared_ptr<om::Entity>& entity);
  // "veldrin:client:select_entity": the entity at the address in the
  // replica store (2), else in the authoring store (3); none keeps the
  // selection as it is.
  void SelectByAddress(const std::string& address);
  // Teardown: the selection is forgotten without an event.
  void Clear();

  std::shared_ptr<om::Entity> GetSelectedEntity() const { return selectedEntity_.lock(); }

 private:
  bool IsSelected(const std::shared_ptr<om::Entity>& entity) const;

  rpc::HttpReactor& http_;
  SelectionHook hook_;
  std::weak_ptr<om::Entity> selectedEntity_;
  int selectedStoreId_ = 0;
  int32_t selectedEntityId_ = 0;
  std::shared_ptr<dm::RecordTrace<dm::Record>> selectionTrace_;
  // What the trace's callback holds: it does nothing once the selection is gone.
  std::shared_ptr<Selection*> self_;
};

}  // namespace veldrin::client
