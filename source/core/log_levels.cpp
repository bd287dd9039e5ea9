/*
 * Turns the logging keys of the configuration into level numbers and stores them in the category
 * tree. ReadLevels has to run before InitCategories, because the default level is the root from
 * which groups and leaves inherit. The look-ups answer kNoLevel for a missing or unusable value,
 * and their callers then try another key or fall back.
 */
#include "core/log_levels.h"

#include <cstdint>
#include <vector>

#include "core/config.h"
#include "core/log.h"

namespace veldrin::log {
namespace {

// A configured 2 looks the same as no number, so ReadLevels announces neither.
constexpr uint32_t kUnconfigured = 2;

// A JSON number's integer value as a level; a negative one wraps to a
// very large level that admits everything. Clamped first: the cast of a
// number outside the integer's range is undefined (1e20 gave level 0).
uint32_t LevelOfNumber(const json::Node& node) {
  const double number = node.As<double>();
  if (number >= static_cast<double>(UINT32_MAX)) return UINT32_MAX;
  if (number <= static_cast<double>(INT32_MIN)) return static_cast<uint32_t>(INT32_MIN);
  // Goes through int64_t because casting a negative double straight to an unsigned type is
  // undefined. -1 becomes 4294967295, and 2.7 is cut to 2.
  return static_cast<uint32_t>(static_cast<int64_t>(number));
}

uint32_t ReadNumericLevel(const std::string& key) {
  const json::Node value = core::Config::GetInstance().Get<json::Node>(key, json::Node());
  return value.GetType() == json::JSON_NUMBER ? LevelOfNumber(value) : kUnconfigured;
}

}  // namespace

void ConfigureLevels() {
  ReadLevels();
  InitCategories();
}

void ReadLevels() {
  SetDefaultLevel(ReadNumericLevel("logging.log_level"));
  SetConsoleLevel(ReadNumericLevel("logging.console_log_severity"));
  // Level 0 passes any threshold, so these lines get out while the tree still holds its initial
  // zeros.
  if (GetConsoleLevel() != kUnconfigured)
    LOG(core.log, 0) << "console log severity " << GetConsoleLevel();
  if (GetDefaultLevel() != kUnconfigured)
    LOG(core.log, 0) << "setting default log level to " << GetDefaultLevel();
}

uint32_t GetConfiguredLevel(const std::string& key) {
  const json::Node value = core::Config::GetInstance().Get<json::Node>(key, json::Node());
  if (value.GetType() == json::JSON_STRING) {
    uint32_t level = kNoLevel;
    // An unknown name counts as no level, so the caller's fallback applies.
    return FindLevelByName(value.As<std::string>(), level) ? level : kNoLevel;
  }
  if (value.GetType() == json::JSON_NUMBER) return LevelOfNumber(value);
  return kNoLevel;
}

uint32_t GetCategoryLevel(const std::string& key, uint32_t fallback) {
  uint32_t level = GetConfiguredLevel(key);
  if (level != kNoLevel) return level;
  // When the key holds an object, the first look-up finds neither text nor number, and the level
  // is read from the object's own log_level.
  level = GetConfiguredLevel(key + ".log_level");
  return level != kNoLevel ? level : fallback;
}

void InitCategories() {
  // The two stacks move in step: the top is the open group's full key and the level its members
  // inherit. The bottom pair stands for the root, so back() is valid outside any group.
  std::vector<std::string> keys{"logging"};
  std::vector<uint32_t> levels{GetDefaultLevel()};
  for (const CategoryEntry& entry : GetCategoryTree()) {
    switch (entry.kind) {
      case CategoryEntry::Kind::Group: {
        const std::string key = keys.back() + "." + entry.name;
        const uint32_t level = GetCategoryLevel(key, levels.back());
        keys.push_back(key);
        levels.push_back(level);
        break;
      }
      case CategoryEntry::Kind::End:
        keys.pop_back();
        levels.pop_back();
        break;
      case CategoryEntry::Kind::Leaf: {
        const std::string key = keys.back() + "." + entry.name;
        const uint32_t level = GetCategoryLevel(key, levels.back());
        if (level != GetDefaultLevel()) LOG(core.log, 0) << "setting " << key << " to " << level;
        entry.category->level = level;
        break;
      }
    }
  }
}

// For "a.b.c" this tries a.b.c, a.b and a under "logging.mods.", each also with ".log_level".
// kNoLevel as the fallback lets the loop tell a miss from a found level.
uint32_t GetModLoggerLevel(const std::string& name) {
  std::string prefix = name;
  for (;;) {
    const uint32_t level = GetCategoryLevel("logging.mods." + prefix, kNoLevel);
    if (level != kNoLevel) return level;
    const size_t dot = prefix.rfind('.');
    if (dot == std::string::npos) return GetDefaultLevel();
    prefix.resize(dot);
  }
}

}  // namespace veldrin::log
