/*
 * Stores a unit's texts and moves them to and from JSON; a change of owner through the setter also
 * raises an event.
 */
#include "om/components/unit_info.h"

#include "lib/json/node.h"

namespace veldrin::om {

void UnitInfo::SetPlayerId(const std::string& playerId) {
  if (playerId == *playerId_) return;
  playerId_ = playerId;
  // The id is stored first, so a handler that reads it back gets the new one.
  TriggerEvent("veldrin:unit_info:player_id_changed");
}

void UnitInfo::LoadFromJson(const json::Node& node) {
  // The fallbacks chain: "name" alone sets the display name, "display_name" wins when both are
  // given, and with neither the current text stays.
  const std::string name = node.Get<std::string>("name", *displayName_);
  displayName_ = node.Get<std::string>("display_name", name);
  customName_ = node.Get<std::string>("custom_name", *customName_);
  description_ = node.Get<std::string>("description", *description_);
  // Directly: a template is no change of owner.
  playerId_ = node.Get<std::string>("player_id", *playerId_);
  icon_ = node.Get<std::string>("icon", *icon_);
}

void UnitInfo::GetDebugJson(json::Node& node) const {
  dm::Object::GetDebugJson(node);
  node.Set("custom_name", *customName_);
  node.Set("description", *description_);
  node.Set("player_id", *playerId_);
  node.Set("display_name", *displayName_);
  node.Set("icon", *icon_);
}

std::ostream& operator<<(std::ostream& out, const UnitInfo& unitInfo) {
  return out << "[UnitInfo " << unitInfo.GetDisplayName() << "]";
}

}  // namespace veldrin::om
