#pragma once

#include <string>

namespace veldrin::lua {

// What a script error report hands to the side's error browser: the error
// text, its severity and the Lua traceback.
struct ErrorRecord {
  std::string summary;
  std::string category = "info";  // "info", "warning" or "severe"
  std::string backtrace;
};

}  // namespace veldrin::lua
