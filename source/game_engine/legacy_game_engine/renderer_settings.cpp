/*
 * Moves the renderer settings between the config store and the RendererConfig record, and switches
 * off what the quality setting or the device rules out. Reading applies the quality gate at once;
 * the device gate is a separate step that runs the quality gate again.
 */
#include "game_engine/legacy_game_engine/renderer_settings.h"

#include "core/config.h"

namespace veldrin::game_engine {

RendererConfig ReadRendererConfig(const core::Config& source) {
  RendererConfig config;
  ForEachRendererSetting(config, [&source](const char* key, auto& entry) {
    // The record's own default is the fallback for a missing key. The entry is auto because the
    // settings differ in type.
    entry.value = source.Get(key, entry.value);
  });
  GateByQuality(config);
  return config;
}

// Only ever turns things off. With high quality off, 4 samples become 0, and turning it on again
// later doesn't bring them back.
void GateByQuality(RendererConfig& config) {
  config.enable_ssao.value = config.enable_ssao.value && config.use_high_quality.value;
  if (!config.use_high_quality.value) config.msaa_samples.value = 0;
}

void GateByCapabilities(RendererConfig& config, bool highQualitySupported, bool shadowsSupported) {
  // Only the allowed flag changes for shadows; the user's value is kept.
  config.enable_shadows.allowed = shadowsSupported;
  // Has to come before GateByQuality, which reads this value to decide on SSAO and multisampling.
  config.use_high_quality.value = config.use_high_quality.value && highQualitySupported;
  config.enable_ssao.allowed = highQualitySupported;
  config.use_high_quality.allowed = highQualitySupported;
  GateByQuality(config);
}

// The keys are listed by hand, so a new setting in ForEachRendererSetting isn't saved until it
// gets a line here too.
void WriteRendererConfig(const RendererConfig& config, int shadowQuality, core::Config& target) {
  target.Set("renderer.run_once", config.run_once.value);
  target.Set("renderer.use_high_quality", config.use_high_quality.value);
  target.Set("renderer.enable_ssao", config.enable_ssao.value);
  target.Set("renderer.enable_shadows", config.enable_shadows.value);
  target.Set("renderer.msaa_samples", config.msaa_samples.value);
  target.Set("renderer.shadow_quality", shadowQuality);
  target.Set("renderer.max_lights", config.max_lights.value);
  target.Set("renderer.max_shadows", config.max_shadows.value);
  target.Set("renderer.enable_vsync", config.enable_vsync.value);
  target.Set("renderer.enable_fullscreen", config.enable_fullscreen.value);
  target.Set("renderer.screen_width", config.screen_width.value);
  target.Set("renderer.screen_height", config.screen_height.value);
  target.Set("renderer.draw_distance", config.draw_distance.value);
  target.Set("renderer.last_window_x", config.last_window_x.value);
  target.Set("renderer.last_window_y", config.last_window_y.value);
  target.Set("renderer.last_screen_x", config.last_screen_x.value);
  target.Set("renderer.last_screen_y", config.last_screen_y.value);
}

}  // namespace veldrin::game_engine
