/*
 * Turns a definition into settled drawing values and keeps the set of entities attached to this
 * one. LoadFromJson makes the random choices for scale and material maps, stores the results, and
 * ends with RefreshFromJson, which touches only the flags and so never rolls again.
 * OnModelVariantsAdded reads the entity's ModelVariants component, so it must run again when
 * variants arrive after the load. Attached entities are held by weak references, and readers here
 * skip those that have expired.
 */
#include "om/components/render_info.h"

#include <cmath>
#include <ostream>
#include <string>

#include "core/log.h"
#include "core/random_number_generator.h"
#include "lib/json/node.h"
#include "om/components/entity_container.h"
#include "om/components/mob.h"
#include "om/components/model_variants.h"
#include "om/entity.h"

namespace veldrin::om {

namespace {

bool IsContainer(const json::Node& node) {
  return node.GetType() == json::JSON_ARRAY || node.GetType() == json::JSON_NODE;
}

// A missing or scalar "items" counts as empty.
json::Node ItemsOf(const json::Node& node) {
  const json::Node items = node.Get<json::Node>("items", json::Node(json::JSON_ARRAY));
  return IsContainer(items) ? items : json::Node(json::JSON_ARRAY);
}

// There is no check against the end: the index must be below the number of children.
const json::Node& ChildAt(const json::Node& node, unsigned int index) {
  json::Node::const_iterator child = node.begin();
  for (unsigned int i = 0; i < index; ++i) ++child;
  return *child;
}

}  // namespace

void RenderInfo::LoadFromJson(const json::Node& node) {
  math::RandomNumberGenerator& rng = math::GetDefaultRng();
  scale_ = node.Get<float>("scale", *scale_);
  const float minScale = node.Get<float>("min_scale", 0.0f);
  const float maxScale = node.Get<float>("max_scale", 0.0f);
  // A range counts only when both bounds are above 0, and then it overrides "scale". The result is
  // cut to three decimals: with bounds 0.8 and 1.2, a roll of 1.0378 becomes 1037.8, then 1037,
  // then 1.037.
  if (minScale > 0 && maxScale > 0) {
    // Truncated in floating point: a huge bound must not reach an int.
    scale_ = std::trunc(rng.GetReal<float>(minScale, maxScale) * 1000.0f) / 1000.0f;
  }
  // A definition without "material" empties the material, whereas a missing variant, animation
  // table or color map keeps the present value.
  material_ = node.Get<std::string>("material", "");
  modelVariant_ = node.Get<std::string>("model_variant", *modelVariant_);
  animationTable_ = node.Get<std::string>("animation_table", *animationTable_);
  colorMap_ = node.Get<std::string>("color_map", *colorMap_);
  // Cleared first, so that a second load does not add its choices to those of the first.
  materialMaps_.Clear();
  const json::Node maps = node.Get<json::Node>("material_maps", json::Node(json::JSON_ARRAY));
  if (IsContainer(maps)) {
    for (const json::Node& map : maps) AddMaterialMap(map, rng);
  }
  RefreshFromJson(node);
}

// Walks a tree of choices by recursion: a string goes into the set, "one_of" follows one random
// child and "each_of" follows all of them. An "each_of" holding "a" and a "one_of" of "b" and "c"
// therefore adds "a" and either "b" or "c". Anything that is neither a string nor an object is
// skipped without a log line.
void RenderInfo::AddMaterialMap(const json::Node& node, math::RandomNumberGenerator& rng) {
  if (node.GetType() == json::JSON_STRING) {
    materialMaps_.Insert(node.As<std::string>());
    return;
  }
  if (node.GetType() != json::JSON_NODE) return;
  const std::string type = node.Get<std::string>("type", "");
  const json::Node items = ItemsOf(node);
  if (type == "one_of") {
    if (items.GetSize() == 0) {
      LOG(renderer.render_info, 3) << "one_of material map node has no items; it adds nothing";
      return;
    }
    // The upper bound is the last index, so three items give the range 0 to 2. An empty list would
    // make it -1, which is why that case returns above.
    const int index = rng.GetInt(0, static_cast<int>(items.GetSize()) - 1);
    AddMaterialMap(ChildAt(items, static_cast<unsigned int>(index)), rng);
  } else if (type == "each_of") {
    for (const json::Node& item : items) AddMaterialMap(item, rng);
  } else {
    LOG(renderer.render_info, 1) << "invalid material map type: " << type
                                 << ". Material map node must be of type 'one_of' or 'each_type'";
  }
}

void RenderInfo::RefreshFromJson(const json::Node& node) {
  // Only an explicit false has an effect: flags 24 (16 and 8) become 8. A later true does not set
  // the bit again.
  if (!node.Get<bool>("cache_model_geometry", true)) flags_ = *flags_ & ~CACHE_MODEL_GEOMETRY;
  if (node.Get<bool>("can_attach_entities", false)) {
    AddFlags(CAN_ATTACH_ENTITIES);
    AddFlags(HAS_MODEL_VARIANTS);
  }
  if (node.Get<bool>("has_material_maps", false)) AddFlags(HAS_MATERIALS);
  OnModelVariantsAdded();
}

// Only raises the flag: with one variant or none, a bit set earlier stays.
void RenderInfo::OnModelVariantsAdded() {
  const std::shared_ptr<Entity> entity = GetEntityPtr();
  if (!entity) return;
  const std::shared_ptr<ModelVariants> variants = entity->GetComponent<ModelVariants>();
  if (variants && variants->GetVariants().GetSize() > 1) AddFlags(HAS_MODEL_VARIANTS);
}

void RenderInfo::AttachEntity(const std::weak_ptr<Entity>& entity) {
  const std::shared_ptr<Entity> attached = entity.lock();
  if (!attached) return;
  // An entity without a Mob has no parent link to cut and goes straight into the set.
  if (const std::shared_ptr<Mob> mob = attached->GetComponent<Mob>()) {
    if (const std::shared_ptr<Entity> parent = mob->GetParent().lock()) {
      if (const std::shared_ptr<EntityContainer> container =
              parent->GetComponent<EntityContainer>())
        container->RemoveChild(attached->GetObjectId());
    }
    // A parent without a container, or one that does not hold the entity:
    // the link is cut here, scripts can make either.
    if (!mob->GetParent().expired()) mob->SetParent({});
  }
  attachedEntities_.Insert(entity);
}

std::weak_ptr<Entity> RenderInfo::RemoveEntity(const std::string& uri) {
  std::weak_ptr<Entity> found;
  // The loop only finds the entry; removal waits until it has ended, so the set does not change
  // under its iterator.
  for (const std::weak_ptr<Entity>& entry : attachedEntities_) {
    const std::shared_ptr<Entity> entity = entry.lock();
    if (entity && entity->GetUri() == uri) {
      found = entry;
      break;
    }
  }
  if (!found.expired()) attachedEntities_.Remove(found);
  return found;
}

void RenderInfo::GetDebugJson(json::Node& node) const {
  dm::Object::GetDebugJson(node);
  node.Set("scale", *scale_);
  node.Set("material", *material_);
  node.Set("model_variant", *modelVariant_);
  node.Set("animation_table", *animationTable_);
  node.Set("colorindex", *colorMap_);
  node.Set("cache_model_geometry", GetFlag(CACHE_MODEL_GEOMETRY));
  json::Node maps(json::JSON_ARRAY);
  for (const std::string& map : materialMaps_) maps.Add(map);
  node.Set("material_maps", maps);
  json::Node attached(json::JSON_ARRAY);
  for (const std::weak_ptr<Entity>& entry : attachedEntities_) {
    if (const std::shared_ptr<Entity> entity = entry.lock()) attached.Add(entity->GetUri());
  }
  node.Set("attached_entities", attached);
  node.Set("can_attach_entities", GetFlag(CAN_ATTACH_ENTITIES));
  node.Set("has_materials", GetFlag(HAS_MATERIALS));
  node.Set("has_model_variants", GetFlag(HAS_MODEL_VARIANTS));
}

bool RenderInfo::FillMissingField(dm::Object& field) {
  if (&field != &flags_) return false;
  RemoveRecordField(core::StaticString("cache_model_geometry"));
  // Initial values from Fields() go only to new objects, so a loaded one gets the same starting
  // flags here.
  flags_ = CACHE_MODEL_GEOMETRY;
  return true;
}

std::ostream& operator<<(std::ostream& out, const RenderInfo&) { return out << "[RenderInfo]"; }

}  // namespace veldrin::om
