#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <tuple>

#include "dm/boxed.h"
#include "dm/record.h"
#include "dm/set.h"
#include "om/components/record_class.h"

namespace veldrin::om {

// The models of one layer of a model variant.
class ModelLayer : public RecordClass<ModelLayer, dm::Record> {
 public:
  // HAT and CLOTHING share a layer.
  enum Layer {
    SKELETON = 0,
    SKIN = 1,
    CLOTHING = 2,
    HAT = 2,
    ARMOR = 3,
    CLOAK = 4,
    NUM__LAYERS = 5
  };

  // "skeleton", "skin", "hat" or "clothing", "armor", "cloak"; SKIN for
  // any other name.
  static Layer LayerOfName(const std::string& name);

  // "layer" (SKIN when absent or unknown) and "transparent" (true when
  // absent); the models come from the model variants.
  void LoadFromJson(const json::Node& node) override;
  // The object's keys, then "layer", "models" and "transparent".
  void GetDebugJson(json::Node& node) const override;
  // The other layer's layer and transparency, and its models beside ours.
  void CopyFrom(const ModelLayer& other);

  Layer GetLayer() const { return *layer_; }
  bool IsTransparent() const { return *transparent_; }
  const dm::Set<std::string>& GetModels() const { return models_; }
  void AddModel(const std::string& model) { models_.Insert(model); }

  // A save older than transparency: transparent.
  bool FillMissingField(dm::Object& field);

  static constexpr const char* kClassName = "model_layer";
  static constexpr int kObjectType = 1005;
  static constexpr const char* kMemoryKey = "ModelLayer";
  static auto Fields() {
    return std::make_tuple(FieldRow("layer", &ModelLayer::layer_, SKELETON),
                           FieldRow("models", &ModelLayer::models_),
                           FieldRow("transparent", &ModelLayer::transparent_));
  }

 private:
  dm::Boxed<Layer, 5> layer_;
  dm::Set<std::string> models_;
  dm::Boxed<bool, 5> transparent_;
  [[no_unique_address]] DestructionLine<ModelLayer> destructionLine_;
};

// "[ModelLayer 12]".
std::ostream& operator<<(std::ostream& out, const ModelLayer& layer);

}  // namespace veldrin::om
