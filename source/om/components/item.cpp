/*
 * Changes an item's stack count with an event for listeners, while loading from JSON writes the
 * fields directly and raises none.
 */
#include "om/components/item.h"

#include "lib/json/node.h"

namespace veldrin::om {

void Item::SetStacks(int stacks) {
  // Setting the count it already has neither writes the field nor raises the event.
  if (stacks == *stacks_) return;
  stacks_ = stacks;
  TriggerEvent("veldrin:item:stacks_changed");
}

void Item::LoadFromJson(const json::Node& node) {
  const int stacks = node.Get<int>("stacks", *maxStacks_);
  stacks_ = stacks;
  maxStacks_ = stacks;
  category_ = node.Get<std::string>("category", *category_);
}

void Item::GetDebugJson(json::Node& node) const {
  dm::Object::GetDebugJson(node);
  node.Set("stacks", *stacks_);
}

std::ostream& operator<<(std::ostream& out, const Item&) { return out << "[Item]"; }

}  // namespace veldrin::om
