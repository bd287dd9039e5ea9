#pragma once

#include <string>

#include "game_engine/renderer_config.h"

namespace veldrin::game_engine {

// The adapter name as the score tree spells it: cut at the first "/" and at
// " (", without a leading "Mesa ". A name that comes out empty is "unknown",
// since the tree scores the empty word.
std::string NormalizeGpuName(const std::string& rendererText);

// The built-in benchmark score of an adapter name; 0 when the tree does not
// know it.
int GetGpuPerformanceScore(const std::string& adapterName);

// The first-run settings for an adapter: a score of 0 counts as 750.
void ApplyGpuDefaults(RendererConfig& config, const std::string& adapterName);

}  // namespace veldrin::game_engine
