#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <tuple>

#include "dm/boxed.h"
#include "dm/map.h"
#include "om/components/component.h"
#include "om/components/record_class.h"

namespace veldrin::om {

class ModelLayer;

// The named looks of an entity, each a model layer. Entities of one
// definition whose random picks came out the same share one layer object
// (unless the variant says otherwise), so a change shows on all of them.
class ModelVariants : public RecordClass<ModelVariants, Component> {
 public:
  using VariantMap = dm::Map<std::string, std::shared_ptr<ModelLayer>>;

  const VariantMap& GetVariants() const { return variants_; }
  // A new, unshared layer under the name, with the old layer's content when
  // there was one; the old layer is left as it is.
  std::shared_ptr<ModelLayer> AddVariant(const std::string& name);

  // Replaces every variant. A "one_of" without items throws
  // json::InvalidJson and keeps the variants made before it.
  void LoadFromJson(const json::Node& node) override;
  // Gives the entity a render info and tells it about the variants.
  void FinishLoadFromJson() override;
  void GetDebugJson(json::Node& node) const override;

  static constexpr const char* kClassName = "model_variants";
  static constexpr int kObjectType = 1010;
  static constexpr const char* kMemoryKey = "ModelVariants";
  static auto Fields() { return std::make_tuple(FieldRow("variants", &ModelVariants::variants_)); }

 private:
  VariantMap variants_;
  [[no_unique_address]] DestructionLine<ModelVariants> destructionLine_;
};

// "[ModelVariants]".
std::ostream& operator<<(std::ostream& out, const ModelVariants& variants);

}  // namespace veldrin::om
