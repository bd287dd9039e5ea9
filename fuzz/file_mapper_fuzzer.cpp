// The Lua file mapper's FlatBuffers cache ("lua_file_mapper.fb") into the
// mapper, then every line it claims to know mapped back to its function.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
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
// A look-up scans the chunk's whole line table (the profiler's report asks
// rarely), and a file of a few hundred bytes may claim 2^20 lines: the
// lines asked of a chunk are bounded by the table cells they scan in all.
constexpr int64_t kCellsScanned = int64_t{1} << 24;

// The chunk's line count: the mapper knows exactly the lines below it.
int LineCount(veldrin::res::LuaFileMapper& mapper, const char* chunk) {
  int known = 0, unknown = std::numeric_limits<int>::max();
  if (!mapper.Knows(chunk, 0)) return 0;
  while (unknown - known > 1) {
    const int middle = known + (unknown - known) / 2;
    (mapper.Knows(chunk, middle) ? known : unknown) = middle;
  }
  return unknown;
}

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
    const int64_t count = LineCount(mapper, chunk.c_str());
    const int asked = static_cast<int>(
        std::min<int64_t>(kLinesAsked, kCellsScanned / std::max<int64_t>(1, 2 * count)));
    for (int line = -1; line < asked; ++line) {
      if (!mapper.Knows(chunk.c_str(), line)) continue;
      const auto info = mapper.MapSourceLine(chunk.c_str(), line);
      if (line < info.first || line > info.last) fuzz::Fault("a line maps outside its range");
    }
  }
  return 0;
}
