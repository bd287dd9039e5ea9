/*
 * Formats the prefix and category text of effect log lines; both EffectLogCategory overloads yield
 * the same layout, one from a prefix struct and one from ready-made text.
 */
#include "client/renderer/effect_log_prefix.h"

#include <ostream>
#include <sstream>

#include "client/renderer/render_entity.h"
#include "om/entity.h"

namespace veldrin::client {

// The entity pointer is dereferenced, so it must be set; a null trackKind selects the inner list's
// form.
std::ostream& operator<<(std::ostream& out, const EffectLogPrefix& prefix) {
  out << "[" << prefix.entity->GetEntity();
  if (prefix.trackKind) {
    out << " effect:" << prefix.effectId << " " << prefix.trackKind;
  } else {
    out << " inner_effect_list " << prefix.effectId;
  }
  return out << "]";
}

std::string EffectLogCategory(const EffectLogPrefix& prefix) {
  std::ostringstream out;
  out << log::categories.renderer.effects_list.text << " " << prefix;
  return out.str();
}

std::string EffectLogCategory(const std::string& prefix) {
  return std::string(log::categories.renderer.effects_list.text) + " " + prefix;
}

}  // namespace veldrin::client
