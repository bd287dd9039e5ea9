#pragma once

// The log lines and checks of the AI's frames, units and compound actions.
#include <cstdint>
#include <memory>
#include <string>

#include "core/assert_site.h"
#include "core/log.h"
#include "lib/lua/lua_headers.h"

namespace veldrin::om {
class Entity;
}

namespace veldrin::lua::ai {

// The categories whose statements about one entity can be forced through.
enum class LogSlot { kUnit, kFrame, kCompound };

// An object id of 1 or more makes every statement of the slot's category
// about that entity count as level 0; 0 or less switches it off.
void SetEntityLogOverride(LogSlot slot, int32_t id);

namespace detail {
// By slot; read inline, since every skipped statement looks at it.
extern int32_t entityLogOverrides[3];
}  // namespace detail

inline int32_t GetEntityLogOverride(LogSlot slot) {
  return detail::entityLogOverrides[static_cast<int>(slot)];
}

// The level a statement about `entity` counts as.
uint32_t EffectiveLevel(LogSlot slot, const std::weak_ptr<om::Entity>& entity, uint32_t level);

// Whether a statement of `level` about `entity` is written; the entity is
// only looked at while an override is set.
inline bool Admits(uint32_t categoryLevel, LogSlot slot, const std::weak_ptr<om::Entity>& entity,
                   uint32_t level) {
  if (level <= categoryLevel) return true;
  return GetEntityLogOverride(slot) > 0 && EffectiveLevel(slot, entity, level) <= categoryLevel;
}

// Script text as log data: control characters escaped, at most 4 KiB.
std::string LogSafe(const std::string& text);

// "CHECK failed: " + file + ":" + line.
std::string CheckText(const char* file, int line);

// Writes `text` on "ai.assert" at level 0 and raises it as a Lua error in L.
[[noreturn]] void FailCheck(lua_State* L, const std::string& text);

}  // namespace veldrin::lua::ai

// LOG for a statement about an entity: nothing is evaluated unless written.
#define VELDRIN_AI_LOG(category, slot, entity, lvl)                                         \
  !::veldrin::lua::ai::Admits(::veldrin::log::categories.category.level, slot, entity, lvl) \
      ? (void)0                                                                             \
      : ::veldrin::log::detail::Voidify() &                                                 \
            ::veldrin::log::Line(::veldrin::log::categories.category.text,                  \
                                 ::veldrin::lua::ai::EffectiveLevel(slot, entity, lvl))     \
                .Stream()

// A check of the AI code: the text names the unit's kCheckFile and the line.
#define AI_CHECK(L, condition) \
  ((condition)                 \
       ? (void)0               \
       : ::veldrin::lua::ai::FailCheck(L, ::veldrin::lua::ai::CheckText(kCheckFile, __LINE__)))

// The same where the text names a fixed place.
#define AI_CHECK_AT(L, condition, site)         \
  ((condition) ? (void)0                        \
               : ::veldrin::lua::ai::FailCheck( \
                     L, ::veldrin::lua::ai::CheckText((site).file, (site).line)))
