#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <tuple>

#include "dm/boxed.h"
#include "om/components/component.h"
#include "om/components/record_class.h"

namespace veldrin::om {

// An item's category and its stack counts.
class Item : public RecordClass<Item, Component> {
 public:
  const std::string& GetCategory() const { return *category_; }
  int GetMaxStacks() const { return *maxStacks_; }
  int GetStacks() const { return *stacks_; }
  // A new count raises "veldrin:item:stacks_changed"; the maximum stays.
  void SetStacks(int stacks);

  // A JSON stack count is both the count and the maximum; without one the
  // count becomes the maximum.
  void LoadFromJson(const json::Node& node) override;
  // The object's keys, then "stacks".
  void GetDebugJson(json::Node& node) const override;

  static constexpr const char* kClassName = "item";
  static constexpr int kObjectType = 1021;
  static constexpr const char* kMemoryKey = "Item";
  static auto Fields() {
    return std::make_tuple(FieldRow("category", &Item::category_),
                           FieldRow("max_stacks", &Item::maxStacks_, 1),
                           FieldRow("stacks", &Item::stacks_, 1));
  }

 private:
  dm::Boxed<std::string, 5> category_;
  dm::Boxed<int, 5> maxStacks_;
  dm::Boxed<int, 5> stacks_;
  [[no_unique_address]] DestructionLine<Item> destructionLine_;
};

// "[Item]".
std::ostream& operator<<(std::ostream& out, const Item& item);

}  // namespace veldrin::om
