#pragma once

#include <cstdint>
#include <iosfwd>

namespace veldrin::client {

class RenderEntity;

// The bracketed start of an effect's or a track's log lines. Effects start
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

}  // namespace veldrin::client
