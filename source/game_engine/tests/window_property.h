#pragma once

#include <string>
#include <vector>

struct GLFWwindow;

namespace veldrin::testing {

// A 32-bit CARDINAL property of the window as its X server holds it, one
// value an element; empty when the window has none. Kept apart so that
// Xlib's macros reach no test.
std::vector<unsigned long> ReadCardinalProperty(GLFWwindow* window, const std::string& name);

// Sends the window a press or release of the left Alt key through its X
// server; the window library sees it at its next event poll.
void SendLeftAlt(GLFWwindow* window, bool down);

}  // namespace veldrin::testing
