// The Lua file mapper's FlatBuffers cache ("lua_file_mapper.fb") into the
// mapper, then every line it claims to know mapped back to its function.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include <flatbuffers/flatbuffers.h>

#include "core/system.h"
#include "fuzz_support.h"
#include "lib/lua/script_host/lua_file_mapper.h"
#include "lib/lua/script_host/lua_file_mapper_generated.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/lua/tests/runtime_fixture.h"

namespace fuzz = veldrin::fuzz;
namespace fb = veldrin::res::fb;

namespace {

// Lines past this are not asked for one by one.
constexpr int kLinesAsked = 2000;

veldrin::lua::ScriptHost& Host() {
  static veldrin::lua::ScriptHost host("server");
  return host;
}

std::filesystem::path CacheFile() {
  return veldrin::core::System::GetInstance().GetTempDirectory() / "compiled_resources" /
         "lua_file_mapper.fb";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SetUpProcess();
  veldrin::lua::testing::LoadRuntimeOnce();
  Host();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::WriteFile(CacheFile(), std::string(reinterpret_cast<const char*>(data), size));
  veldrin::res::LuaFileMapper mapper(Host());
  flatbuffers::Verifier verifier(data, size);
  if (!fb::VerifyFileMapBuffer(verifier) || !fb::GetFileMap(data)->files()) return 0;
  for (const fb::File* file : *fb::GetFileMap(data)->files()) {
    if (!file->name()) continue;
    const std::string chunk = file->name()->str();
    for (int line = -1; line < kLinesAsked; ++line) {
      if (!mapper.Knows(chunk.c_str(), line)) continue;
      const auto info = mapper.MapSourceLine(chunk.c_str(), line);
      if (line < info.first || line > info.last) fuzz::Fault("a line maps outside its range");
    }
  }
  return 0;
}
