#pragma once

#include <string>

struct GLFWwindow;

namespace Kiln3D::testing {

// An Xvfb of the process's own (so parallel test programs never share a
// display) and one hidden GLFW window whose context is current on the
// calling thread: llvmpipe's compatibility context, never a core profile.
class HeadlessGl {
 public:
  static constexpr int kWidth = 256;
  static constexpr int kHeight = 256;

  // "" when the context is ready, else why not.
  static std::string start();
  // Only the server and DISPLAY, for a program that opens its own window.
  static std::string startDisplay();
  // A further server without GLX, where a window can get no OpenGL
  // context; DISPLAY is left as it is. "" when it runs, else why not.
  static std::string startDisplayWithoutGl(std::string& display);
  static void stopDisplayWithoutGl();
  // Keeps Mesa's driver mapped to the end of the process once a context of
  // the program's own has loaded it (leak reports then name only ours).
  static void keepDriverLoaded();
  // Closes the window and ends the server by its pid.
  static void stop();
  static GLFWwindow* window();
};

}  // namespace Kiln3D::testing
