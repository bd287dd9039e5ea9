/*
 * Keeps sampled Lua call paths as a tree with one node per function and position, and prints it as
 * JSON. A tree grows from MakeRoot through FindOrAddChild and AddLine, and Merge folds another
 * tree into it. ResolveNames fills in the function names and line ranges that WriteJson prints, so
 * it goes before the writing.
 */
#include "lib/lua/script_host/cpu_profile_node.h"

#include <cstring>

namespace veldrin::lua {

CpuProfileNode CpuProfileNode::MakeRoot() {
  CpuProfileNode root;
  root.definedLine = kRootLine;
  root.file = core::StaticString("top");
  return root;
}

CpuProfileNode& CpuProfileNode::FindOrAddChild(const char* file, int32_t definedLine) {
  for (CpuProfileNode& child : callers) {
    // The line first: interning is the costly part of the match.
    if (child.definedLine != definedLine) continue;
    if (child.file != core::StaticString(file)) continue;
    ++child.callCount;
    return child;
  }
  // The new node's callCount already starts at 1 for this call. The returned reference holds only
  // until the next child is added here, as emplace_back may move the vector.
  CpuProfileNode& child = callers.emplace_back();
  child.definedLine = definedLine;
  child.file = core::StaticString(file);
  return child;
}

void CpuProfileNode::AddLine(int64_t weight, int32_t line, int64_t count) {
  selfTime += weight;
  for (Line& entry : lines) {
    if (entry.line == line) {
      entry.count += count;
      return;
    }
  }
  lines.push_back({line, count});
}

void CpuProfileNode::Merge(const CpuProfileNode& other) {
  for (const CpuProfileNode& child : other.callers) {
    CpuProfileNode& node = FindOrAddChild(child.file, child.definedLine);
    bool first = true;
    for (const Line& entry : child.lines) {
      // AddLine adds its weight to selfTime on each call, so the child's whole time goes with its
      // first line and 0 with the rest: 30 spread over two lines adds 30, not 60.
      node.AddLine(first ? child.selfTime : 0, entry.line, entry.count);
      first = false;
    }
    node.Merge(child);
  }
}

void CpuProfileNode::ResolveNames(const SourceMapper& mapper) {
  if (std::strcmp(file, "top") == 0) {
    function = core::StaticString("top");
  } else {
    const char* name = nullptr;
    int first = 0;
    int last = 0;
    if (definedLine != 0 && mapper && mapper(file, definedLine, &name, &first, &last)) {
      function = core::StaticString(name);
      lineStart = first;
      lineEnd = last;
    } else {
      function = file;
    }
  }
  for (CpuProfileNode& child : callers) child.ResolveNames(mapper);
}

void CpuProfileNode::WriteJson(std::ostream& out) const {
  out << "{\n";
  out << "   \"file\":        \"" << file.c_str() << "\",\n";
  out << "   \"function\":    \"" << function.c_str() << "\",\n";
  out << "   \"lineStart\":   " << lineStart << ",\n";
  out << "   \"lineEnd\":     " << lineEnd << ",\n";
  out << "   \"selfTime\":    " << selfTime << ",\n";
  out << "   \"callCount\":   " << callCount << ",\n";
  out << "   \"lines\": [\n";
  for (size_t i = 0; i < lines.size(); ++i) {
    out << "{\n";
    out << "   \"line\": " << lines[i].line << ",\n";
    out << "   \"count\": " << lines[i].count << "\n";
    out << (i + 1 < lines.size() ? "},\n" : "}\n");
  }
  out << "],\n";
  out << "   \"callers\": [\n";
  for (size_t i = 0; i < callers.size(); ++i) {
    callers[i].WriteJson(out);
    out << (i + 1 < callers.size() ? ",\n" : "\n");
  }
  out << "]\n";
  out << "}\n";
}

}  // namespace veldrin::lua
