/*
 * Keeps an entity's effects under rising ids and swaps a default effect in and out around them.
 * Adding, removing, loading and a changed default path end in UpdateDefaultEffect, which compares
 * the map's size with the remembered default id and then starts, keeps or drops the default. The
 * id 0 stands for no default playing, which works because ids are handed out from 1.
 */
#include "om/components/effect_list.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "core/log.h"
#include "dm/store.h"
#include "lib/json/node.h"
#include "om/components/effect.h"
#include "om/entity.h"

// EFFECTS_LOG(5) << "text": on "om.effects_list", the owner in the category
// column; nothing is evaluated when the level is off.
#define EFFECTS_LOG(lvl)                                                               \
  ::veldrin::log::detail::Skips(::veldrin::log::categories.om.effects_list.level, lvl) \
      ? (void)0                                                                        \
      : ::veldrin::log::detail::Voidify() &                                            \
            ::veldrin::log::Line(LogCategory().c_str(), static_cast<uint32_t>(lvl)).Stream()

namespace veldrin::om {

std::shared_ptr<Effect> EffectList::AddEffect(const std::string& name, int startTime) {
  std::shared_ptr<Effect> effect = AddEffectOnly(name, startTime);
  // Runs after the add, so the size already counts the new effect: with the default alone under id
  // 1, the new one makes the size 2 and the default goes.
  UpdateDefaultEffect();
  return effect;
}

// UpdateDefaultEffect starts the default through this method, since going through AddEffect would
// call back into it.
std::shared_ptr<Effect> EffectList::AddEffectOnly(const std::string& name, int startTime) {
  std::shared_ptr<Effect> effect = GetStore().AllocObject<Effect>();
  const int id = *nextId_;
  // Raised before the effect is filled and added, so code reacting to either step and adding an
  // effect gets another id.
  nextId_ = id + 1;
  effect->Init(id, name, startTime);
  effects_.Add(id, effect);
  EFFECTS_LOG(9) << "added effect " << name;
  return effect;
}

void EffectList::RemoveEffect(const std::shared_ptr<Effect>& effect) {
  if (!effect) return;
  EFFECTS_LOG(9) << "removing effect " << effect->GetName();
  effects_.Remove(effect->GetEffectId());
  UpdateDefaultEffect();
}

void EffectList::UpdateDefaultEffect() {
  // Without a default path there is nothing to start, and the map stays as it is.
  if (default_->empty()) return;
  const int size = effects_.GetSize();
  // A default effect that a script removed is no longer playing.
  if (*defaultEffectId_ != 0 && !effects_.Contains(*defaultEffectId_)) defaultEffectId_ = 0;
  if (*defaultEffectId_ != 0) {
    // The size includes the default itself, so more than 1 means that something else plays too.
    if (size > 1) {
      EFFECTS_LOG(9) << "removing default effect (size: " << size << ")";
      effects_.Remove(*defaultEffectId_);
      defaultEffectId_ = 0;
    } else {
      EFFECTS_LOG(9) << "keeping default effect (size: " << size << ")";
    }
    return;
  }
  if (size == 0) {
    EFFECTS_LOG(9) << "adding default effect (size: " << size << ")";
    defaultEffectId_ = AddEffectOnly(*default_, 0)->GetEffectId();
  } else {
    EFFECTS_LOG(9) << "still don't need default effect (size: " << size << ")";
  }
}

void EffectList::LoadFromJson(const json::Node& node) {
  RefreshFromJson(node);
  // Starts the default before the list is read. On a new list with a default and two names, the
  // default gets id 1, the first name gets 2 and pushes it out, and the second gets 3.
  UpdateDefaultEffect();
  const json::Node effects = node.Get<json::Node>("effects", json::Node(json::JSON_ARRAY));
  if (effects.GetType() != json::JSON_ARRAY) return;
  for (const json::Node& name : effects) AddEffect(name.As<std::string>(), 0);
}

void EffectList::RefreshFromJson(const json::Node& node) {
  // A copy, because the next line overwrites the field it is compared with.
  const std::string previous = *default_;
  default_ = node.Get<std::string>("default", "");
  if (*default_ != previous && *defaultEffectId_ != 0) {
    EFFECTS_LOG(5) << "default effect path has changed. updating effect list with updated effect";
    // The old default leaves the map and its id is cleared first, so the update sees an empty
    // slot: it starts the new path if nothing else plays, and nothing if the path is now empty.
    effects_.Remove(*defaultEffectId_);
    defaultEffectId_ = 0;
    UpdateDefaultEffect();
  }
  initialPoseAnimation_ = node.Get<std::string>("initial_pose_animation", "");
}

void EffectList::OnLoadObject(dm::SerializationType type) {
  if (type != dm::Persistence) return;
  // Cleared along with the map, so the update starts afresh. The next id is kept, so the new
  // default does not reuse a saved one.
  defaultEffectId_ = 0;
  EFFECTS_LOG(5) << "clearing all effects on load";
  effects_.Clear();
  UpdateDefaultEffect();
}

void EffectList::GetDebugJson(json::Node& node) const {
  dm::Object::GetDebugJson(node);
  node.Set("default", *default_);
  // By id: the table's own order changes from run to run.
  std::vector<std::pair<int, std::shared_ptr<Effect>>> effects(effects_.GetContainer().begin(),
                                                               effects_.GetContainer().end());
  std::sort(effects.begin(), effects.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [id, effect] : effects) {
    if (!effect) continue;
    json::Node debug;
    effect->GetDebugJson(debug);
    node.Set(std::to_string(id), debug);
  }
}

bool EffectList::FillMissingField(dm::Object& field) {
  if (&field != &initialPoseAnimation_) return false;
  initialPoseAnimation_ = std::string();
  return true;
}

std::string EffectList::LogCategory() const {
  std::ostringstream text;
  text << "om.effects_list " << GetEntityPtr();
  return text.str();
}

std::ostream& operator<<(std::ostream& out, const EffectList&) { return out << "[EffectList]"; }

}  // namespace veldrin::om
