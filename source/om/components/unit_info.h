#pragma once

#include <memory>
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
  const std::string& GetPlayerId() const { return *playerId_; }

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
};

}  // namespace veldrin::om
