// The renderer's window input: the window library's callbacks, each turned
// into Windows-style raw messages first and then into the input record's
// own event, the joystick poll, and the closing of the window.
#include <GLFW/glfw3.h>
#include <unistd.h>

#include "core/log.h"
#include "game_engine/camera.h"
#include "game_engine/legacy_game_engine/kiln_renderer.h"
#include "game_engine/window_events.h"
#include "kiln3d/k3d_node_api.h"

namespace veldrin::game_engine {
namespace {

// Camera node parameters of the engine; ResizeViewport writes the same two ids, so the values must
// agree in both places.
constexpr int kViewportX = 609, kViewportY = 610;
// Slots looked at from GLFW_JOYSTICK_1 upwards; each owns one bit of _joysticks.
constexpr int kJoysticks = 4;

// Needs the window's user pointer to hold this KilnRenderer before an event arrives: the cast from
// void* checks nothing, and a null pointer would be dereferenced.
KilnRenderer& RendererOf(GLFWwindow* window) {
  return *static_cast<KilnRenderer*>(glfwGetWindowUserPointer(window));
}

}  // namespace

// Empty until SetupScenes has added the camera, so a caller can tell "no viewport yet" from an
// origin of (0, 0).
std::optional<csg::Point<int, 2>> KilnRenderer::ViewportOrigin() const {
  if (!_camera) return std::nullopt;
  const K3DNode camera = _camera->GetNode();
  return csg::Point<int, 2>(k3dGetNodeParamI(camera, kViewportX),
                            k3dGetNodeParamI(camera, kViewportY));
}

// One window event may become several raw messages; they are delivered in the order the translator
// produced them.
void KilnRenderer::SendRawMessages(const std::vector<RawInput>& messages) {
  for (const RawInput& raw : messages) _windowInput.OnRawInput(raw.msg, raw.wparam, raw.lparam);
}

// GLFW takes plain function pointers, so the outer lambdas capture nothing and find the renderer
// again through RendererOf. The inner lambdas capture by reference.
void KilnRenderer::InstallWindowCallbacks() {
  GLFWwindow* window = _window;
  glfwSetWindowIconifyCallback(window, [](GLFWwindow* w, int iconified) {
    RunWindowCallback([&] { RendererOf(w)._minimized = iconified == 1; });
  });
  glfwSetWindowCloseCallback(
      window, [](GLFWwindow* w) { RunWindowCallback([&] { RendererOf(w).OnWindowClose(); }); });
  glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int focused) {
    RunWindowCallback([&] { RendererOf(w)._windowInput.OnFocusChanged(focused == GLFW_TRUE); });
  });
  glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
    RunWindowCallback([&] {
      KilnRenderer& self = RendererOf(w);
      self.SendRawMessages(self._rawMessages.Key(key, scancode, action, mods));
      // Repeats reach the raw messages only; the input record sees one press and one release
      // however long the key is held.
      if (action != GLFW_REPEAT) self._windowInput.OnKey(key, action == GLFW_PRESS, mods);
    });
  });
  glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int codepoint) {
    RunWindowCallback([&] {
      KilnRenderer& self = RendererOf(w);
      self.SendRawMessages(self._rawMessages.Char(codepoint));
    });
  });
  glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int mods) {
    RunWindowCallback([&] {
      KilnRenderer& self = RendererOf(w);
      self.SendRawMessages(self._rawMessages.Button(button, action, mods));
      self._windowInput.OnMouseButton(button, action == GLFW_PRESS);
    });
  });
  glfwSetCursorPosCallback(window, [](GLFWwindow* w, double x, double y) {
    RunWindowCallback([&] {
      KilnRenderer& self = RendererOf(w);
      self.SendRawMessages(self._rawMessages.Move(x, y));
      self._windowInput.OnMouseMove(x, y);
    });
  });
  glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int entered) {
    RunWindowCallback([&] {
      KilnRenderer& self = RendererOf(w);
      // Only leaving has a raw message here, while the record is told of both directions.
      if (entered != GLFW_TRUE) self.SendRawMessages(self._rawMessages.Leave());
      self._windowInput.OnMouseEnter(entered);
    });
  });
  glfwSetScrollCallback(window, [](GLFWwindow* w, double, double dy) {
    RunWindowCallback([&] {
      KilnRenderer& self = RendererOf(w);
      int left = 0, top = 0;
      double x = 0, y = 0;
      glfwGetWindowPos(w, &left, &top);
      glfwGetCursorPos(w, &x, &y);
      // GLFW gives the cursor relative to the client area, and the wheel message gets screen
      // coordinates: a client area at (100, 50) and a cursor at (20.7, 30.2) give (120, 80).
      // Horizontal scrolling is ignored.
      self.SendRawMessages(self._rawMessages.Wheel(dy, left + int(x), top + int(y)));
      self._windowInput.OnMouseWheel(dy);
    });
  });
}

void KilnRenderer::DetectJoysticks() {
  // Rebuilt from nothing, so an unplugged joystick loses its bit. Slots 0 and 2 present give 1 | 4
  // = 5.
  _joysticks = 0;
  for (int i = 0; i < kJoysticks; ++i) {
    const bool present = glfwJoystickPresent(GLFW_JOYSTICK_1 + i) == GLFW_TRUE;
    if (!present) continue;
    _joysticks |= 1 << i;
    // GLFW may return null for the name, which must not be streamed as a C string.
    const char* name = glfwGetJoystickName(GLFW_JOYSTICK_1 + i);
    LOG(game_engine, 5) << "Joystick[" << i << "] present:" << present
                        << " name:" << (name ? name : "");
  }
}

void KilnRenderer::PollJoystick() {
  // Only the first joystick is polled, and only if the last DetectJoysticks found it.
  if (!(_joysticks & 1)) return;
  int count = 0;
  // The array belongs to GLFW. If the joystick has gone since detection, the result is null with a
  // count of 0.
  const unsigned char* states = glfwGetJoystickButtons(GLFW_JOYSTICK_1, &count);
  _windowInput.PollJoystick(states, count);
}

bool KilnRenderer::IsJoystickButtonDown(int index) {
  return _windowInput.IsJoystickButtonDown(index);
}

void KilnRenderer::SetInputCallback(InputCallback callback) {
  _windowInput.SetCallback(std::move(callback));
}

// Answers from the recorded input, not from GLFW, so it is as recent as the last recorded mouse
// event.
csg::Point<int, 2> KilnRenderer::GetMousePosition() {
  const MouseInput& mouse = _windowInput.GetInput().mouse;
  return csg::Point<int, 2>(mouse.x, mouse.y);
}

void KilnRenderer::SaveWindowSettings() {
  // A window created fullscreen has no position or size worth restoring; the earlier values are
  // kept, yet the config is still persisted below.
  if (_window && !_fullscreenAtCreation) {
    int clientX = 0, clientY = 0, frameLeft = 0, frameTop = 0;
    glfwGetWindowPos(_window, &clientX, &clientY);
    glfwGetWindowFrameSize(_window, &frameLeft, &frameTop, nullptr, nullptr);
    // GLFW reports the client corner; the outer frame corner is what gets stored. Client (108,
    // 131) with a frame of 8 and 31 gives (100, 100), and the look-up point becomes (116, 162), as
    // far inside the client corner as the frame corner is outside it.
    const int left = clientX - frameLeft, top = clientY - frameTop;
    _config.last_window_x.value = left;
    _config.last_window_y.value = top;
    // The point the monitor is looked up by at the next start.
    _config.last_screen_x.value = 2 * clientX - left;
    _config.last_screen_y.value = 2 * clientY - top;
    _config.screen_width.value = _screenWidth;
    _config.screen_height.value = _screenHeight;
  }
  UpdateConfig(_config, PERSIST_CONFIG);
}

// Does not return. Settings and log must be written out first, since _exit runs no exit handlers
// and flushes no buffers.
void KilnRenderer::OnWindowClose() {
  SaveWindowSettings();
  LOG(game_engine, 0) << "window closed.  exiting process";
  log::Flush();
  // At once: the simulation still runs on the main thread, so no static
  // destructor may run under it.
  _exit(1);
}

}  // namespace veldrin::game_engine
