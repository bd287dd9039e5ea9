#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include <luabind/object.hpp>

#include "core/static_string.h"
#include "lib/lua/script_host/cpu_profile_node.h"
#include "resources/source_line_info.h"

namespace veldrin::lua {
class ScriptHost;
}

namespace veldrin::res {

// Which function of a Lua chunk holds a given line, for the CPU profiler's
// report. The tables come from the content's Lua module and are kept in
// "compiled_resources/lua_file_mapper.fb", so unchanged chunks are not
// indexed again on the next run.
class LuaFileMapper {
 public:
  using LineInfo = SourceLineInfo;

  // Throws when the folder "compiled_resources" cannot be made.
  explicit LuaFileMapper(lua::ScriptHost& host);

  void IndexFile(const char* chunk, const std::string& text);
  // The chunk must have been indexed and the line must be in its table.
  LineInfo MapSourceLine(const char* chunk, int line);
  // Whether MapSourceLine can answer for this chunk and line.
  bool Knows(const char* chunk, int line) const;
  size_t GetMemorySize() const;
  // Answers for the CPU profiler's report; the mapper must outlive it.
  lua::CpuProfileNode::SourceMapper AsSourceMapper();

  // Where the table is kept.
  const std::filesystem::path& GetPath() const { return path_; }

 private:
  class LuaFile {
   public:
    const std::string& GetHash() const { return hash_; }
    void SetHash(std::string hash) { hash_ = std::move(hash); }
    void Clear() { _lines.clear(); }
    void MapLines(core::StaticString name, int first, int last);
    LineInfo GetLineInfo(int line) const;
    int GetLineCount() const { return static_cast<int>(_lines.size()); }
    // Runs of equal names, empty names left out: (name, first, last).
    template <typename F>
    void ForEachRun(F&& visit) const;
    size_t GetMemorySize() const;

   private:
    std::string hash_;
    std::vector<core::StaticString> _lines;
  };

  void Load();
  void Save() const;
  LuaFile& UpdateFileHash(const char* chunk, const std::string& text, bool* changed);
  LuaFile& GetFile(const char* chunk);
  void CallMapFunction(core::StaticString chunk, const std::string& text, LuaFile& file);

  lua::ScriptHost& host_;
  luabind::object module_;
  luabind::object function_;
  std::unordered_map<core::StaticString, LuaFile, core::StaticString::Hash> files_;
  std::filesystem::path path_;
};

}  // namespace veldrin::res
