#pragma once

#include <memory>
#include <string>
#include <tuple>

#include "dm/boxed.h"
#include "om/components/component.h"
#include "om/components/record_class.h"

namespace veldrin::om {

// An item's category and its stack counts.
class Item : public RecordClass<Item, Component> {
 public:
  int GetMaxStacks() const { return *maxStacks_; }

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
};

}  // namespace veldrin::om
