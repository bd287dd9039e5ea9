/*
 * Supports the AI's logging and checks: an override per slot can lift statements about one entity
 * to level 0, and a failed check is logged before it is raised as a Lua error.
 */
#include "lib/lua/ai/ai_log.h"

#include <cstdio>

#include "lib/lua/ai/lua_library.h"
#include "om/entity.h"

namespace veldrin::lua::ai {
namespace {

constexpr size_t kMaxLoggedScriptText = 4096;

}  // namespace

namespace detail {
int32_t entityLogOverrides[3] = {0, 0, 0};
}  // namespace detail

void SetEntityLogOverride(LogSlot slot, int32_t id) {
  detail::entityLogOverrides[static_cast<int>(slot)] = id;
}

uint32_t EffectiveLevel(LogSlot slot, const std::weak_ptr<om::Entity>& entity, uint32_t level) {
  const int32_t id = GetEntityLogOverride(slot);
  if (id <= 0) return level;
  const std::shared_ptr<om::Entity> alive = entity.lock();
  if (!alive || !alive->IsValid()) return level;
  // With the override at 7, a level 9 statement about object 7 counts as 0; about object 8 it
  // stays 9.
  return static_cast<int64_t>(alive->GetObjectId()) == id ? 0 : level;
}

std::string LogSafe(const std::string& text) {
  std::string safe;
  // The limit counts input bytes. A control byte grows to four characters, a newline to \x0a, so
  // the result can be longer.
  const size_t length = std::min(text.size(), kMaxLoggedScriptText);
  safe.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      safe += escaped;
    } else {
      safe += static_cast<char>(c);
    }
  }
  return safe;
}

std::string CheckText(const char* file, int line) {
  return std::string("CHECK failed: ") + file + ":" + std::to_string(line);
}

void FailCheck(lua_State* L, const std::string& text) {
  LOG(ai.assert, 0) << text;
  RaiseLuaError(L, text);
}

}  // namespace veldrin::lua::ai
