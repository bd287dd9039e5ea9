#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <tuple>

#include "dm/boxed.h"
#include "om/components/component.h"
#include "om/components/record_class.h"

namespace veldrin::om {

// The names, icon and owner of a unit.
class UnitInfo : public RecordClass<UnitInfo, Component> {
 public:
  const std::string& GetCustomName() const { return *customName_; }
  const std::string& GetDescription() const { return *description_; }
  const std::string& GetDisplayName() const { return *displayName_; }
  const std::string& GetIcon() const { return *icon_; }
  const std::string& GetPlayerId() const { return *playerId_; }
  // A new id raises "veldrin:unit_info:player_id_changed"; the same id does
  // nothing.
  void SetPlayerId(const std::string& playerId);

  // Each name assigned from its key (a display name also from "name"),
  // keeping the current text for a key that is absent or not a string.
  void LoadFromJson(const json::Node& node) override;
  // The object's keys, then the five texts.
  void GetDebugJson(json::Node& node) const override;

  static constexpr const char* kClassName = "unit_info";
  static constexpr int kObjectType = 1020;
  static constexpr const char* kMemoryKey = "UnitInfo";
  static auto Fields() {
    return std::make_tuple(FieldRow("custom_name", &UnitInfo::customName_),
                           FieldRow("description", &UnitInfo::description_),
                           FieldRow("display_name", &UnitInfo::displayName_),
                           FieldRow("icon", &UnitInfo::icon_),
                           FieldRow("player_id", &UnitInfo::playerId_));
  }

 private:
  dm::Boxed<std::string, 5> customName_;
  dm::Boxed<std::string, 5> description_;
  dm::Boxed<std::string, 5> displayName_;
  dm::Boxed<std::string, 5> icon_;
  dm::Boxed<std::string, 5> playerId_;
  [[no_unique_address]] DestructionLine<UnitInfo> destructionLine_;
};

// "[UnitInfo name]": the display name.
std::ostream& operator<<(std::ostream& out, const UnitInfo& unitInfo);

}  // namespace veldrin::om
