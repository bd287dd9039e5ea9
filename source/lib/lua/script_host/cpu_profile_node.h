#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include "core/static_string.h"

namespace veldrin::lua {

// One Lua function at one position of the sampled call paths of a thread.
// A root ("top", defined on line 999999999) stands for the thread itself.
struct CpuProfileNode {
  struct Line {
    int32_t line;
    int64_t count;
  };
  // Answers the name and range of the function holding a line of a chunk;
  // false when it does not know the chunk or the line.
  using SourceMapper =
      std::function<bool(const char* file, int line, const char** name, int* first, int* last)>;

  static constexpr int32_t kRootLine = 999999999;
  static CpuProfileNode MakeRoot();

  CpuProfileNode& FindOrAddChild(const char* file, int32_t definedLine);
  void AddLine(int64_t weight, int32_t line, int64_t count = 1);
  void Merge(const CpuProfileNode& other);
  // Functions the mapper does not know are named like main chunks, by
  // their file.
  void ResolveNames(const SourceMapper& mapper);
  void WriteJson(std::ostream& out) const;

  int32_t definedLine = 0;
  core::StaticString file;
  core::StaticString function;
  int64_t selfTime = 0;
  std::vector<CpuProfileNode> callers;
  std::vector<Line> lines;
  int32_t lineStart = 0;
  int32_t lineEnd = 0;
  uint32_t callCount = 1;
};

}  // namespace veldrin::lua
