/*
 * Translates a layer between its JSON names and its enum value, and merges one layer into another.
 * Loading looks the name up in one table and sets only the layer and the transparency; models
 * arrive separately through AddModel. Debug output goes the other way, through a second table
 * indexed by the enum value.
 */
#include "om/components/model_layer.h"

#include <unordered_map>

#include "lib/json/node.h"

namespace veldrin::om {

namespace {

// Complete before the first lookup (a function's static), then only read,
// by either side's thread.
const std::unordered_map<std::string, ModelLayer::Layer>& StringToLayer() {
  static const std::unordered_map<std::string, ModelLayer::Layer> table = {
      {"skeleton", ModelLayer::SKELETON}, {"skin", ModelLayer::SKIN},
      {"hat", ModelLayer::HAT},           {"clothing", ModelLayer::CLOTHING},
      {"armor", ModelLayer::ARMOR},       {"cloak", ModelLayer::CLOAK},
  };
  return table;
}

// Indexed by the enum value, so the order must follow Layer. HAT and CLOTHING are both 2, so a
// layer loaded as "hat" is written as "clothing".
const char* const kWrittenNames[ModelLayer::NUM__LAYERS] = {"skeleton", "skin", "clothing", "armor",
                                                            "cloak"};

}  // namespace

ModelLayer::Layer ModelLayer::LayerOfName(const std::string& name) {
  const auto& table = StringToLayer();
  const auto found = table.find(name);
  return found == table.end() ? SKIN : found->second;
}

void ModelLayer::LoadFromJson(const json::Node& node) {
  std::string name = node.Get<std::string>("layer", "skin");
  if (name.empty()) name = "skin";
  layer_ = LayerOfName(name);
  transparent_ = node.Get<bool>("transparent", true);
}

void ModelLayer::GetDebugJson(json::Node& node) const {
  dm::Object::GetDebugJson(node);
  const int layer = static_cast<int>(*layer_);
  // A saved value outside the table has no name: its number stands in.
  if (layer >= 0 && layer < NUM__LAYERS) {
    node.Set("layer", kWrittenNames[layer]);
  } else {
    node.Set("layer", layer);
  }
  json::Node models(json::JSON_ARRAY);
  for (const std::string& model : models_) models.Add(model);
  node.Set("models", models);
  node.Set("transparent", *transparent_);
}

void ModelLayer::CopyFrom(const ModelLayer& other) {
  layer_ = *other.layer_;
  transparent_ = *other.transparent_;
  // Insert only adds, so models already here stay, while the two fields above are overwritten.
  for (const std::string& model : other.models_) models_.Insert(model);
}

bool ModelLayer::FillMissingField(dm::Object& field) {
  // The field is recognised by its address; any other field is left untouched and answered with
  // false.
  if (&field != &transparent_) return false;
  transparent_ = true;
  return true;
}

std::ostream& operator<<(std::ostream& out, const ModelLayer& layer) {
  return out << "[ModelLayer " << (layer.IsValid() ? layer.GetObjectId() : 0) << "]";
}

}  // namespace veldrin::om
