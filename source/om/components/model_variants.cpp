/*
 * Builds an entity's named model layers from JSON and keeps them in one map. Loading settles the
 * random picks of a variant first, joins the entity's URI, the variant's name and the picks into a
 * key, then takes the layer cached in the store under that key or makes and caches a new one.
 * FinishLoadFromJson hands over to the entity's RenderInfo, while AddVariant puts a fresh copy in
 * place of a layer.
 */
#include "om/components/model_variants.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "core/random_number_generator.h"
#include "dm/map_iterator.h"
#include "dm/store.h"
#include "lib/json/invalid_json.h"
#include "lib/json/node.h"
#include "om/components/model_layer.h"
#include "om/components/render_info.h"
#include "om/entity.h"

namespace veldrin::om {

namespace {

// Parts of a share key: no name can run into the next one.
constexpr char kKeySeparator = '\x1f';

}  // namespace

std::shared_ptr<ModelLayer> ModelVariants::AddVariant(const std::string& name) {
  // Always a new object, because the old one may be shared with other entities, which must not see
  // the caller's edits.
  const std::shared_ptr<ModelLayer> layer = GetStore().AllocObject<ModelLayer>();
  if (const std::shared_ptr<ModelLayer> old = variants_.GetOrDefault(name, nullptr))
    layer->CopyFrom(*old);
  variants_.Add(name, layer);
  return layer;
}

void ModelVariants::LoadFromJson(const json::Node& node) {
  // Cleared before the type check, so a node that is no object leaves the map empty.
  variants_.Clear();
  if (node.GetType() != json::JSON_NODE) return;
  math::RandomNumberGenerator& rng = math::GetDefaultRng();
  const std::shared_ptr<Entity> entity = GetEntityPtr();
  const std::string uri = entity ? entity->GetUri() : std::string();
  dm::Store& store = GetStore();
  for (const json::Node& variant : node) {
    const std::string& name = variant.GetName();
    std::string key = uri + kKeySeparator + name;
    std::vector<std::string> models;
    const json::Node list = variant.Get<json::Node>("models", json::Node(json::JSON_ARRAY));
    if (list.GetType() == json::JSON_ARRAY) {
      for (const json::Node& model : list) {
        if (model.GetType() == json::JSON_STRING) {
          models.push_back(model.As<std::string>());
          continue;
        }
        if (model.GetType() != json::JSON_NODE || model.Get<std::string>("type", "") != "one_of")
          continue;
        // The default is an object, not an array, so absent items fail the check below just as an
        // empty list does.
        const json::Node items = model.Get<json::Node>("items", json::Node(json::JSON_NODE));
        if (items.GetType() != json::JSON_ARRAY || items.GetSize() == 0)
          throw json::InvalidJson("index 0 out-of-bounds.");
        const int index = rng.GetInt(0, static_cast<int>(items.GetSize()) - 1);
        const std::string pick = items.Get<std::string>(static_cast<unsigned int>(index));
        models.push_back(pick);
        // Only picks extend the key: plain models are the same for the same URI and name. Picking
        // "b" in variant "default" gives the URI, "default" and "b", joined by the separator.
        key += kKeySeparator + pick;
      }
    }
    // The picks must be drawn before this lookup, since they are part of the key. On a shared hit
    // the gathered models are dropped.
    std::shared_ptr<ModelLayer> layer = store.FetchCachedObject<ModelLayer>(key);
    const bool share = variant.Get<bool>("share_model_layer", true);
    if (!layer || !share) {
      layer = store.AllocObject<ModelLayer>();
      layer->LoadFromJson(variant);
      for (const std::string& model : models) layer->AddModel(model);
      store.CacheObject(layer, key);
    }
    variants_.Add(name, layer);
  }
}

void ModelVariants::FinishLoadFromJson() {
  if (const std::shared_ptr<Entity> entity = GetEntityPtr())
    entity->AddComponent<RenderInfo>()->OnModelVariantsAdded();
}

void ModelVariants::GetDebugJson(json::Node& node) const {
  dm::Object::GetDebugJson(node);
  std::vector<std::pair<std::string, std::shared_ptr<ModelLayer>>> entries;
  for (const auto& [name, layer] : variants_) entries.emplace_back(name, layer);
  // Sorted by name, so the output does not depend on the map's own order.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, layer] : entries) {
    if (!layer) continue;
    json::Node child;
    layer->GetDebugJson(child);
    child.SetName(name);
    node.AppendChild(std::move(child));
  }
}

std::ostream& operator<<(std::ostream& out, const ModelVariants&) {
  return out << "[ModelVariants]";
}

}  // namespace veldrin::om
