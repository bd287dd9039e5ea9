#include "lib/lua/script_host/resource_compiler.h"

#include <stdexcept>

#include "core/assert.h"
#include "core/static_string.h"
#include "lib/lua/script_host/lua_file_mapper.h"
#include "lib/lua/script_host/read_setting.h"
#include "lib/lua/script_host/script_host.h"

namespace veldrin::res {
namespace {

// Hands out the whole text on the first call, nothing afterwards.
struct ChunkReader {
  const std::string& text;
  bool handedOut = false;
};

const char* ReadChunk(lua_State*, void* data, size_t* size) {
  auto* reader = static_cast<ChunkReader*>(data);
  if (reader->handedOut) {
    *size = 0;
    return nullptr;
  }
  reader->handedOut = true;
  *size = reader->text.size();
  return reader->text.data();
}

// A value with no text of its own (error({}) in a script) would say
// nothing of where it was raised: it becomes a text that names the place.
// Strings and numbers stay Lua's message. Runs inside the runtime, so no
// C++ exception may leave it.
int PlaceErrorObject(lua_State* L) {
  if (lua_isstring(L, 1)) return 1;
  try {
    std::string text = std::string("(error object is a ") + lua_typename(L, lua_type(L, 1)) + " value)";
    lua_Debug ar;
    for (int level = 1; lua_getstack(L, level, &ar) != 0; ++level) {
      if (lua_getinfo(L, "Sl", &ar) != 0 && ar.currentline > 0) {
        text = std::string(ar.short_src) + ":" + std::to_string(ar.currentline) + ": " + text;
        break;
      }
    }
    lua_pushlstring(L, text.data(), text.size());
  } catch (const std::exception&) {
    lua_pushvalue(L, 1);
  }
  return 1;
}

[[noreturn]] void ThrowLoadError(lua_State* L, int top, const std::string& path) {
  size_t length = 0;
  const char* text = lua_isstring(L, -1) ? lua_tolstring(L, -1, &length) : nullptr;
  const std::string message = text ? std::string(text, length) : std::string("(no error text)");
  lua_settop(L, top);
  throw std::logic_error("Error loading \"" + path + "\": " + message);
}

}  // namespace

ResourceCompiler::ResourceCompiler() = default;
ResourceCompiler::~ResourceCompiler() = default;

std::unique_ptr<ScriptCompiler> ResourceCompiler::Make() {
  return std::make_unique<ResourceCompiler>();
}

void ResourceCompiler::Initialize() {
  _luaFileMapper.reset();
  _scriptHost = std::make_unique<lua::ScriptHost>("compiler");
  _scriptHost->Require("veldrin.lib.env");
  if (lua::ReadSetting<bool>("lua.enable_cpu_profiler", false)) {
    _luaFileMapper = std::make_unique<LuaFileMapper>(*_scriptHost);
  }
}

luabind::object ResourceCompiler::LoadScript(lua_State* L, const std::string& path,
                                             const std::string& text) {
  // Interned, so one path gives one pointer on every load: the file
  // mapper's key.
  const core::StaticString chunk("@" + path);
  const int top = lua_gettop(L);
  lua_pushcfunction(L, &PlaceErrorObject);
  const int handler = top + 1;
  ChunkReader reader{text};
  if (lua_load(L, &ReadChunk, &reader, chunk.c_str()) != 0) ThrowLoadError(L, top, path);
  if (lua_pcall(L, 0, LUA_MULTRET, handler) != 0) ThrowLoadError(L, top, path);

  // The last result, if any; the others are not the caller's either.
  luabind::object result;
  if (lua_gettop(L) > handler) {
    result = luabind::object(luabind::from_stack(L, -1));
  } else {
    lua_pushnil(L);
    result = luabind::object(luabind::from_stack(L, -1));
  }
  lua_settop(L, top);
  if (_luaFileMapper) _luaFileMapper->IndexFile(chunk.c_str(), text);
  return result;
}

SourceLineInfo ResourceCompiler::MapSourceLine(const char* chunk, int line) {
  if (!_luaFileMapper) {
    ASSERT(_luaFileMapper);
    return {0, 0, "cpu profiler not enabled"};
  }
  return _luaFileMapper->MapSourceLine(chunk, line);
}

bool ResourceCompiler::FindSourceLine(const char* chunk, int line, SourceLineInfo* info) {
  if (!_luaFileMapper || !_luaFileMapper->Knows(chunk, line)) return false;
  *info = _luaFileMapper->MapSourceLine(chunk, line);
  return true;
}

size_t ResourceCompiler::GetMemorySize() const {
  return sizeof(*this) + (_luaFileMapper ? _luaFileMapper->GetMemorySize() : 0);
}

}  // namespace veldrin::res
