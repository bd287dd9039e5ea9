#pragma once

#include <string>

namespace veldrin::game_engine {

// One setting: its value and whether the device allows it. The allowed
// flags are computed from the device, never read from configuration.
template <typename T>
struct RendererConfigEntry {
  T value{};
  bool allowed = true;
};

// The renderer's settings; the comments give the configuration keys.
struct RendererConfig {
  RendererConfigEntry<bool> enable_ssao{false};            // renderer.enable_ssao
  RendererConfigEntry<bool> enable_shadows{true};          // renderer.enable_shadows
  RendererConfigEntry<bool> enable_vsync{true};            // renderer.enable_vsync
  RendererConfigEntry<bool> enable_fullscreen{false};      // renderer.enable_fullscreen
  RendererConfigEntry<bool> enable_gl_logging{false};      // renderer.enable_gl_logging
  RendererConfigEntry<int> msaa_samples{0};                // renderer.msaa_samples
  RendererConfigEntry<int> shadow_quality{3};              // renderer.shadow_quality
  RendererConfigEntry<int> max_lights{50};                 // renderer.max_lights
  RendererConfigEntry<int> max_shadows{3};                 // renderer.max_shadows
  RendererConfigEntry<float> draw_distance{1000.0f};       // renderer.draw_distance
  RendererConfigEntry<bool> use_high_quality{false};       // renderer.use_high_quality
  RendererConfigEntry<int> screen_width{1280};             // renderer.screen_width
  RendererConfigEntry<int> screen_height{720};             // renderer.screen_height
  RendererConfigEntry<int> last_window_x{0};               // renderer.last_window_x
  RendererConfigEntry<int> last_window_y{0};               // renderer.last_window_y
  RendererConfigEntry<int> last_screen_x{0};               // renderer.last_screen_x
  RendererConfigEntry<int> last_screen_y{0};               // renderer.last_screen_y
  RendererConfigEntry<bool> enable_debug_keys{false};      // enable_debug_keys
  RendererConfigEntry<bool> minimized{false};              // renderer.minimized
  RendererConfigEntry<bool> disable_pinned_memory{false};  // renderer.disable_pinned_memory
  RendererConfigEntry<bool> run_once{false};               // renderer.run_once
  RendererConfigEntry<bool> dump_compiled_shaders{false};  // renderer.dump_compiled_shaders
};

// What the renderer reports of the device.
struct SystemStats {
  int frame_rate = 0;
  std::string gpu_vendor = "undefined";
  std::string gpu_renderer = "undefined";
  std::string gl_version = "undefined";
};

}  // namespace veldrin::game_engine
