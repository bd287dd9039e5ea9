/*
 * Tells which function of a Lua chunk holds a given line. IndexFile hashes the source and, when
 * the hash is new, has a Lua module list the function ranges, which fill a table of one name per
 * line and are then saved to disk. Load reads that file back at construction, so unchanged chunks
 * need no second run of the module. MapSourceLine and the profiler's source mapper answer from
 * these tables; Knows tells beforehand whether a chunk and line can be asked for.
 */
#include "lib/lua/script_host/lua_file_mapper.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "core/assert.h"
#include "core/atomic_file.h"
#include "core/log.h"
#include "core/system.h"
#include "lib/lua/lua_headers.h"
#include "lib/lua/lua_values.h"
#include "lib/lua/script_host/lua_file_mapper_generated.h"
#include "lib/lua/script_host/script_host.h"
#include "resources/sha256.h"

namespace veldrin::res {

namespace {

constexpr const char* kModuleName = "veldrin.lib.compiler.file_mapper";

// Far beyond any script: the line table is sized by the last line a range
// claims, so a claim past this (or before line 0) is refused and a stored
// one marks the file as damaged.
constexpr int kMaxStoredLine = 1 << 20;

// The module's result: a table of {name, first, last}; anything else is a
// cast failure.
int ReadInt(lua_State* L, int index, const char* what) {
  // lua_tonumber turns a value that is not a number into 0, which would pass for a line, so the
  // type is checked first. Numeric strings are refused as well.
  if (lua_type(L, index) != LUA_TNUMBER)
    throw std::runtime_error(std::string("file mapper: ") + what + " is not a number");
  return lua::ToIntArgument(lua_tonumber(L, index), (std::string("file mapper: ") + what).c_str());
}

}  // namespace

LuaFileMapper::LuaFileMapper(lua::ScriptHost& host) : host_(host) {
  std::filesystem::path folder =
      core::System::GetInstance().GetTempDirectory() / "compiled_resources";
  std::filesystem::create_directories(folder);  // throws on failure
  path_ = folder / "lua_file_mapper.fb";
  Load();

  lua_State* L = host_.GetInterpreter();
  try {
    // A module that fails to load is reported to the host; the tables read from disk are already
    // in place by then.
    module_ = host_.Require(kModuleName);
    // Indexing a module that is not a table would raise outside any
    // protected call; such a module simply offers no function.
    if (luabind::type(module_) == LUA_TTABLE) function_ = module_["map_source_function"];
  } catch (const std::exception& e) {
    lua::ScriptHost::GetScriptHost(L)->ReportCStackException(L, e);
  }
}

void LuaFileMapper::IndexFile(const char* chunk, const std::string& text) {
  bool changed = false;
  LuaFile& file = UpdateFileHash(chunk, text, &changed);
  if (!changed) return;
  LOG(script_host, 0) << "indexing " << chunk;
  lua_State* L = host_.GetInterpreter();
  int top = lua_gettop(L);
  try {
    CallMapFunction(core::StaticString(chunk), text, file);
  } catch (const std::exception& e) {
    // A throw from CallMapFunction can leave the result, a key and a half-read entry on the stack,
    // so it is cut back before the report uses the state.
    lua_settop(L, top);
    lua::ScriptHost::GetScriptHost(L)->ReportCStackException(L, e);
  }
  lua_settop(L, top);
  // Also reached after a reported failure: the new hash is already set, so the same text is not
  // sent to the module again.
  Save();
}

// Calls the module's function and maps every {name, first, last} of the table it returns. The
// result stays on the stack, also on a throw; the caller restores the top.
void LuaFileMapper::CallMapFunction(core::StaticString chunk, const std::string& text,
                                    LuaFile& file) {
  lua_State* L = host_.GetInterpreter();
  function_.push(L);
  // The module is passed as self, which with the text and the chunk name makes three arguments.
  module_.push(L);
  lua_pushlstring(L, text.data(), text.size());
  lua_pushstring(L, chunk);
  if (lua_pcall(L, 3, 1, 0) != 0) {
    // An error value may be of any Lua type; one without text gets a fixed message.
    std::string message = lua_isstring(L, -1) ? lua_tostring(L, -1) : "error in file mapper";
    throw std::runtime_error(message);
  }
  if (!lua_istable(L, -1)) throw std::runtime_error("file mapper: result is not a table");
  int result = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, result) != 0) {
    if (!lua_istable(L, -1)) throw std::runtime_error("file mapper: entry is not a table");
    int entry = lua_gettop(L);
    lua_rawgeti(L, entry, 1);
    // lua_isstring would accept a number too, so the exact type is compared.
    if (lua_type(L, -1) != LUA_TSTRING)
      throw std::runtime_error("file mapper: function name is not a string");
    size_t length = 0;
    const char* name = lua_tolstring(L, -1, &length);
    // Interned now, because Lua may free its string once the entry is popped.
    core::StaticString interned(name, length);
    lua_rawgeti(L, entry, 2);
    lua_rawgeti(L, entry, 3);
    int first = ReadInt(L, -2, "first line");
    int last = ReadInt(L, -1, "last line");
    // Checked before MapLines, which sizes the table by the last line. The limit itself, 1048576,
    // still passes; ranges mapped from earlier entries stay.
    if (last > kMaxStoredLine) {
      throw std::runtime_error("file mapper: last line " + std::to_string(last) +
                               " is past any script");
    }
    if (last < 0) {
      throw std::runtime_error("file mapper: last line " + std::to_string(last) +
                               " is before any script");
    }
    file.MapLines(interned, first, last);
    // With the result at index 1, the key is at 2, the entry at 3 and its fields at 4 to 6; a top
    // of 2 leaves just the key.
    lua_settop(L, entry - 1);  // keep the key for lua_next
  }
}

LuaFileMapper::LineInfo LuaFileMapper::MapSourceLine(const char* chunk, int line) {
  const LuaFile& file = GetFile(chunk);
  ASSERT(!file.GetHash().empty());
  // A returning assertion hook must not lead to a read of a table never made.
  if (file.GetHash().empty()) return {0, 0, core::StaticString().c_str()};
  return file.GetLineInfo(line);
}

bool LuaFileMapper::Knows(const char* chunk, int line) const {
  // Uses find because GetFile would add an entry for a chunk it does not know.
  auto it = files_.find(core::StaticString(chunk));
  if (it == files_.end() || it->second.GetHash().empty()) return false;
  return line >= 0 && line < it->second.GetLineCount();
}

// The returned function holds `this`, so the mapper must outlive it.
lua::CpuProfileNode::SourceMapper LuaFileMapper::AsSourceMapper() {
  return [this](const char* file, int line, const char** name, int* first, int* last) {
    // Asked first, since MapSourceLine asserts on a chunk that has no hash.
    if (!Knows(file, line)) return false;
    LineInfo info = MapSourceLine(file, line);
    *name = info.name;
    *first = info.first;
    *last = info.last;
    return true;
  };
}

size_t LuaFileMapper::GetMemorySize() const {
  size_t size = sizeof(*this);
  size += files_.bucket_count() * sizeof(void*);
  for (const auto& entry : files_) {
    size += sizeof(entry) + sizeof(void*) + entry.second.GetMemorySize();
  }
  return size;
}

void LuaFileMapper::Load() {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return;
  // A damaged file counts as absent: nothing of it is read.
  flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (!fb::VerifyFileMapBuffer(verifier)) {
    LOG(script_host, 1) << "ignoring damaged " << path_.string();
    return;
  }
  const fb::FileMap* map = fb::GetFileMap(bytes.data());
  if (!map->files()) {
    files_.clear();
    return;
  }
  // All ranges are checked before any is taken in, so one bad line number leaves files_ as it was
  // instead of half filled.
  for (const fb::File* stored : *map->files()) {
    if (!stored->functions()) continue;
    for (const fb::Function* function : *stored->functions()) {
      if (function->last_line() >= 0 && function->last_line() <= kMaxStoredLine) continue;
      LOG(script_host, 1) << "ignoring damaged " << path_.string();
      return;
    }
  }
  files_.clear();
  for (const fb::File* stored : *map->files()) {
    if (!stored->name()) continue;
    LuaFile& file = files_[core::StaticString(stored->name()->str())];
    file.Clear();
    // An empty hash never equals a SHA-256 text, so such a chunk is unknown to Knows until
    // IndexFile maps it afresh.
    file.SetHash(stored->hash() ? stored->hash()->str() : std::string());
    if (!stored->functions()) continue;
    for (const fb::Function* function : *stored->functions()) {
      core::StaticString name(function->name() ? function->name()->str() : std::string());
      file.MapLines(name, function->first_line(), function->last_line());
    }
  }
}

void LuaFileMapper::Save() const {
  flatbuffers::FlatBufferBuilder builder(1024);
  std::vector<flatbuffers::Offset<fb::File>> files;
  files.reserve(files_.size());
  for (const auto& [chunk, file] : files_) {
    std::vector<flatbuffers::Offset<fb::Function>> functions;
    // Stores runs of the line table, not the ranges first given: f on 1-10 with g on 4-6 is
    // written as f 1-3, g 4-6, f 7-10. Runs do not overlap, so loading them in any order restores
    // the names.
    file.ForEachRun([&](core::StaticString name, int first, int last) {
      functions.push_back(
          fb::CreateFunction(builder, builder.CreateString(name.c_str()), first, last));
    });
    // FlatBuffers cannot nest objects under construction, so strings and vectors are finished
    // before CreateFile starts its table.
    auto name = builder.CreateString(chunk.c_str());
    auto hash = builder.CreateString(file.GetHash());
    files.push_back(fb::CreateFile(builder, name, hash, builder.CreateVector(functions)));
  }
  builder.Finish(fb::CreateFileMap(builder, builder.CreateVector(files)));

  // A crash mid-write must not leave a half file behind; a failed write
  // only costs indexing again next run.
  try {
    core::ReplaceFileContents(
        path_,
        std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize()));
  } catch (const std::runtime_error&) {
  }
}

LuaFileMapper::LuaFile& LuaFileMapper::UpdateFileHash(const char* chunk, const std::string& text,
                                                      bool* changed) {
  std::string hash = Sha256Hex(text);
  LuaFile& file = GetFile(chunk);
  *changed = file.GetHash() != hash;
  if (*changed) {
    // The old lines must go with the old hash, as MapLines only overwrites the lines it is given.
    file.Clear();
    file.SetHash(std::move(hash));
  }
  return file;
}

// A chunk not seen before gets an empty entry without a hash.
LuaFileMapper::LuaFile& LuaFileMapper::GetFile(const char* chunk) {
  return files_[core::StaticString(chunk)];
}

// Later ranges win, so a nested function must be mapped after the one around it. Mapping f to 1-10
// and then g to 4-6 leaves f on 1-3 and 7-10; GetLineInfo(5) then answers g, 4-6, and
// GetLineInfo(8) answers f, 1-10.
void LuaFileMapper::LuaFile::MapLines(core::StaticString name, int first, int last) {
  if (last < 0) return;
  if (static_cast<size_t>(last) >= _lines.size()) _lines.resize(static_cast<size_t>(last) + 1);
  for (int line = first < 0 ? 0 : first; line <= last; ++line) _lines[line] = name;
}

LuaFileMapper::LineInfo LuaFileMapper::LuaFile::GetLineInfo(int line) const {
  ASSERT(line >= 0 && line < (int)_lines.size());
  if (line < 0 || line >= (int)_lines.size()) return {0, 0, core::StaticString().c_str()};
  core::StaticString name = _lines[line];
  // Neither scan needs a bound: _lines[line] holds the name and stops both.
  int first = 0;
  while (_lines[first] != name) ++first;
  int last = static_cast<int>(_lines.size()) - 1;
  while (_lines[last] != name) --last;
  return {first, last, name.c_str()};
}

template <typename F>
void LuaFileMapper::LuaFile::ForEachRun(F&& visit) const {
  const core::StaticString empty;
  size_t start = 0;
  // Runs one step past the end so that the last run is closed too. Names (none, f, f, g) give f
  // 1-2 and g 3-3; an empty table gives no visit.
  for (size_t i = 1; i <= _lines.size(); ++i) {
    if (i < _lines.size() && _lines[i] == _lines[start]) continue;
    if (_lines[start] != empty)
      visit(_lines[start], static_cast<int>(start), static_cast<int>(i - 1));
    start = i;
  }
}

size_t LuaFileMapper::LuaFile::GetMemorySize() const {
  return sizeof(*this) + hash_.capacity() + _lines.capacity() * sizeof(core::StaticString);
}

}  // namespace veldrin::res
