#pragma once

namespace veldrin::res {

// The function that holds a line of a loaded script: its first and last
// line and its interned name.
struct SourceLineInfo {
  int first;
  int last;
  const char* name;
};

}  // namespace veldrin::res
