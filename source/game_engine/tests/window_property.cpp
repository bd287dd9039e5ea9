#include "game_engine/tests/window_property.h"

#include <GLFW/glfw3.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <climits>

// GLFW's X11 accessors. Its native header would also pull in the RandR
// and Xinerama headers, which nothing here needs.
extern "C" {
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
}

namespace veldrin::testing {

std::vector<unsigned long> ReadCardinalProperty(GLFWwindow* window, const std::string& name) {
  std::vector<unsigned long> values;
  Display* const display = glfwGetX11Display();
  if (!display || !window) return values;
  const Atom property = XInternAtom(display, name.c_str(), True);
  if (property == None) return values;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, glfwGetX11Window(window), property, 0, LONG_MAX, False,
                         XA_CARDINAL, &type, &format, &count, &left, &data) != Success) {
    return values;
  }
  // Xlib hands format 32 as one long an element, whatever the long's width.
  if (data && type == XA_CARDINAL && format == 32) {
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    values.assign(longs, longs + count);
  }
  if (data) XFree(data);
  return values;
}

void SendLeftAlt(GLFWwindow* window, bool down) {
  Display* const display = glfwGetX11Display();
  if (!display || !window) return;
  XKeyEvent key{};
  key.type = down ? KeyPress : KeyRelease;
  key.display = display;
  key.window = glfwGetX11Window(window);
  key.root = DefaultRootWindow(display);
  key.time = CurrentTime;
  key.same_screen = True;
  key.keycode = XKeysymToKeycode(display, XK_Alt_L);
  XSendEvent(display, key.window, True, down ? KeyPressMask : KeyReleaseMask,
             reinterpret_cast<XEvent*>(&key));
  XFlush(display);
}

}  // namespace veldrin::testing
