#include "lib/lua/script_host/resource_compiler.h"

#include <stdexcept>

#include "core/assert.h"
#include "core/static_string.h"
#include "lib/lua/script_host/lua_file_mapper.h"
#include "lib/lua/script_host/read_setting.h"
#include "lib/lua/script_host/script_host.h"

namespace veldrin::res {
namespace {

// How the runtime refuses a yield that would suspend beneath a native call.
const char kYieldRefused[] = "attempt to yield across metamethod/C-call boundary";

std::string SuspendRefusedText(const std::string& path) {
  return "cannot suspend while loading script \"" + path + "\"";
}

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
    std::string text =
        std::string("(error object is a ") + lua_typename(L, lua_type(L, 1)) + " value)";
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

// A coroutine with a stack of its own could be suspended beneath this
// call, with the loader's frames left on that stack. So the chunk runs
// where the runtime refuses every yield: on the main thread, or else on a
// new thread of L's state that nothing resumes. The new thread stays on L's
// stack until the caller's top is restored.
lua_State* ThreadToRunOn(lua_State* L) {
  const bool isMain = lua_pushthread(L) == 1;
  lua_pop(L, 1);
  return isMain ? L : lua_newthread(L);
}

// The error value is on top of T; L goes back to `top` (which also drops T
// when it is a thread of its own).
[[noreturn]] void ThrowLoadError(lua_State* T, lua_State* L, int top, const std::string& path) {
  size_t length = 0;
  const char* text = lua_isstring(T, -1) ? lua_tolstring(T, -1, &length) : nullptr;
  const std::string message = text ? std::string(text, length) : std::string("(no error text)");
  lua_settop(L, top);
  if (message == kYieldRefused) throw std::logic_error(SuspendRefusedText(path));
  throw std::logic_error("Error loading \"" + path + "\": " + message);
}

}  // namespace

ResourceCompiler::ResourceCompiler() = default;
ResourceCompiler::~ResourceCompiler() = default;

// Runs without the lock, so that the loads of its own start-up and other
// threads' loads meanwhile do not wait on it; with the profiler on, the
// scripts they load are kept and indexed once the mapper exists.
void ResourceCompiler::Initialize() {
  const bool profiled = lua::ReadSetting<bool>("lua.enable_cpu_profiler", false);
  {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _luaFileMapper.reset();
    _unindexed.clear();
    _keepUnindexed = profiled;
  }
  _scriptHost = std::make_unique<lua::ScriptHost>("compiler");
  _scriptHost->Require("veldrin.lib.env");
  if (!profiled) return;
  auto mapper = std::make_unique<LuaFileMapper>(*_scriptHost);
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  _luaFileMapper = std::move(mapper);
  _keepUnindexed = false;
  std::vector<std::pair<const char*, std::string>> unindexed;
  unindexed.swap(_unindexed);
  for (const auto& [chunk, text] : unindexed) _luaFileMapper->IndexFile(chunk, text);
}

luabind::object ResourceCompiler::LoadScript(lua_State* L, const std::string& path,
                                             const std::string& text) {
  // Interned, so one path gives one pointer on every load: the file
  // mapper's key.
  const core::StaticString chunk("@" + path);
  const int top = lua_gettop(L);
  lua_State* T = ThreadToRunOn(L);
  lua_pushcfunction(T, &PlaceErrorObject);
  const int handler = lua_gettop(T);
  ChunkReader reader{text};
  if (lua_load(T, &ReadChunk, &reader, chunk.c_str()) != 0) ThrowLoadError(T, L, top, path);
  if (lua_pcall(T, 0, LUA_MULTRET, handler) != 0) ThrowLoadError(T, L, top, path);

  // The last result, if any; the others are not the caller's either.
  if (lua_gettop(T) == handler) lua_pushnil(T);
  if (T != L) lua_xmove(T, L, 1);
  luabind::object result(luabind::from_stack(L, -1));
  lua_settop(L, top);

  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (_luaFileMapper)
    _luaFileMapper->IndexFile(chunk.c_str(), text);
  else if (_keepUnindexed)
    _unindexed.emplace_back(chunk.c_str(), text);
  return result;
}

SourceLineInfo ResourceCompiler::MapSourceLine(const char* chunk, int line) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!_luaFileMapper) {
    ASSERT(_luaFileMapper);
    return {0, 0, "cpu profiler not enabled"};
  }
  return _luaFileMapper->MapSourceLine(chunk, line);
}

bool ResourceCompiler::FindSourceLine(const char* chunk, int line, SourceLineInfo* info) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (!_luaFileMapper || !_luaFileMapper->Knows(chunk, line)) return false;
  *info = _luaFileMapper->MapSourceLine(chunk, line);
  return true;
}

size_t ResourceCompiler::GetMemorySize() const {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return sizeof(*this) + (_luaFileMapper ? _luaFileMapper->GetMemorySize() : 0);
}

}  // namespace veldrin::res
