#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "core/log.h"

namespace veldrin::client {

class RenderEntity;

// The bracketed name of an effect's or a track's log lines. Effects start
// by the thousand and their lines are mostly off, so the text is made only
// when a line is written.
struct EffectLogPrefix {
  const RenderEntity* entity;
  int32_t effectId;
  // Null for the inner effect list's own lines.
  const char* trackKind;
};

// "[<entity> effect:<id> <kind>]", or "[<entity> inner_effect_list <id>]".
std::ostream& operator<<(std::ostream& out, const EffectLogPrefix& prefix);

// The category column of the lines of an effect list, an inner list or a
// track: "renderer.effects_list" and the prefix after a blank.
std::string EffectLogCategory(const EffectLogPrefix& prefix);
std::string EffectLogCategory(const std::string& prefix);

}  // namespace veldrin::client

// EFFECT_LOG(_logPrefix, 5) << "text"; on "renderer.effects_list", with the
// prefix in the category column. Nothing is built while the level is off.
#define EFFECT_LOG(prefix, lvl)                                                              \
  ::veldrin::log::detail::Skips(::veldrin::log::categories.renderer.effects_list.level, lvl) \
      ? (void)0                                                                              \
      : ::veldrin::log::detail::Voidify() &                                                  \
            ::veldrin::log::Line(::veldrin::client::EffectLogCategory(prefix).c_str(),       \
                                 static_cast<uint32_t>(lvl))                                 \
                .Stream()
