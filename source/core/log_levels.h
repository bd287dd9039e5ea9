#pragma once

#include <cstdint>
#include <string>

namespace veldrin::log {

// The answer of the level look-ups when no level is given at a key.
constexpr uint32_t kNoLevel = 0xd3adb33f;

// Once at start-up, after Init: ReadLevels, then InitCategories.
void ConfigureLevels();
// The default level ("logging.log_level") and the console level
// ("logging.console_log_severity"): numbers only, else 2.
void ReadLevels();
// Every leaf's level from its key, else its group's, else the default;
// a "setting" line for each leaf that differs from the default.
void InitCategories();

// The level written at exactly `key` (a level name or a number), or
// kNoLevel.
uint32_t GetConfiguredLevel(const std::string& key);
// The level at `key`, else at `key` + ".log_level", else `fallback`.
uint32_t GetCategoryLevel(const std::string& key, uint32_t fallback);

// A mod logger's level: "logging.mods." + the name, then each shorter
// prefix of the name cut at a dot, else the default level.
uint32_t GetModLoggerLevel(const std::string& name);

}  // namespace veldrin::log
