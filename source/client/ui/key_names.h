#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace veldrin::client {

// The names of the keys, mouse buttons and joystick buttons that bindings
// are written with, and their codes: GLFW 3's key codes below 1000, 1000 +
// mouse button, 2000 + joystick button, -1 for the unbound marker "---".
// Both tables are built while the library loads and never change; they are
// exact inverses, matched case-sensitively. The modifier keys have no names.
const std::unordered_map<int32_t, std::string>& KeyCodeToString();
const std::unordered_map<std::string, int32_t>& StringToKeyCode();

}  // namespace veldrin::client
