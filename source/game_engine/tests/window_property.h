#pragma once

#include <string>
#include <vector>

struct GLFWwindow;

namespace veldrin::testing {

// A 32-bit CARDINAL property of the window as its X server holds it, one
// value an element; empty when the window has none. Kept apart so that
// Xlib's macros reach no test.
std::vector<unsigned long> ReadCardinalProperty(GLFWwindow* window, const std::string& name);

}  // namespace veldrin::testing
