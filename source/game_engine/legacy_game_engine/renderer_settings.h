#pragma once

#include "game_engine/renderer_config.h"

namespace veldrin::core {
class Config;
}  // namespace veldrin::core

namespace veldrin::game_engine {

// Calls visit(key, entry) for every setting of the record, in the record's
// order.
template <typename Config, typename Visit>
void ForEachRendererSetting(Config& c, Visit&& visit) {
  visit("renderer.enable_ssao", c.enable_ssao);
  visit("renderer.enable_shadows", c.enable_shadows);
  visit("renderer.enable_vsync", c.enable_vsync);
  visit("renderer.enable_fullscreen", c.enable_fullscreen);
  visit("renderer.enable_gl_logging", c.enable_gl_logging);
  visit("renderer.msaa_samples", c.msaa_samples);
  visit("renderer.shadow_quality", c.shadow_quality);
  visit("renderer.max_lights", c.max_lights);
  visit("renderer.max_shadows", c.max_shadows);
  visit("renderer.draw_distance", c.draw_distance);
  visit("renderer.use_high_quality", c.use_high_quality);
  visit("renderer.screen_width", c.screen_width);
  visit("renderer.screen_height", c.screen_height);
  visit("renderer.last_window_x", c.last_window_x);
  visit("renderer.last_window_y", c.last_window_y);
  visit("renderer.last_screen_x", c.last_screen_x);
  visit("renderer.last_screen_y", c.last_screen_y);
  visit("enable_debug_keys", c.enable_debug_keys);
  visit("renderer.minimized", c.minimized);
  visit("renderer.disable_pinned_memory", c.disable_pinned_memory);
  visit("renderer.run_once", c.run_once);
  visit("renderer.dump_compiled_shaders", c.dump_compiled_shaders);
}

// Every key with the record's defaults, then the high-quality gate.
RendererConfig ReadRendererConfig(const core::Config& source);

// SSAO and multisampling only with high quality.
void GateByQuality(RendererConfig& config);

// The record as the device allows it: the allowed flags from the device's
// two capabilities, and high quality, SSAO and multisampling turned off
// where the device or the quality setting forbids them.
void GateByCapabilities(RendererConfig& config, bool highQualitySupported, bool shadowsSupported);

// The persisted settings, "renderer.run_once" first; shadowQuality is the
// value the engine holds.
void WriteRendererConfig(const RendererConfig& config, int shadowQuality, core::Config& target);

}  // namespace veldrin::game_engine
