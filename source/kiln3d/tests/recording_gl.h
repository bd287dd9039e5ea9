#pragma once

#include <string>
#include <vector>

namespace Kiln3D::testing {

// A driver without a context: while it lives, the engine's GL pointers (and
// the loader's lookup) lead here. Every call is recorded by name and answers
// as a willing driver would: names from counters, shaders that compile,
// complete frame buffers, the strings set below. The render device and the
// renderer run on it without a display, so driver answers no test machine
// gives (Intel versions, failing depth formats) can be tried.
class RecordingGl {
 public:
  RecordingGl();
  ~RecordingGl();
  RecordingGl(const RecordingGl&) = delete;
  RecordingGl& operator=(const RecordingGl&) = delete;

  std::string vendor = "Recording";
  std::string renderer = "recorder";
  std::string version = "4.5 (Compatibility Profile) recording";
  std::vector<std::string> extensions = {
      "GL_EXT_framebuffer_object", "GL_ARB_texture_float", "GL_ARB_texture_non_power_of_two",
      "GL_EXT_framebuffer_multisample", "GL_EXT_framebuffer_blit"};
  // How many frame-buffer status checks answer "incomplete" before they
  // answer "complete".
  int incompleteFramebuffers = 0;

  // The calls so far, in order.
  const std::vector<std::string>& calls() const;
  size_t count(const std::string& name) const;
  void clear();
};

}  // namespace Kiln3D::testing
