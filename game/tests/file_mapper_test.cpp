/*
 * Checks the Lua module that finds functions in script text against the line ranges the Lua
 * compiler records for the same text. Map runs the module and collects names and ranges; Compiled
 * loads the text, dumps it to bytecode and lets ChunkReader pick the ranges out of the bytes. The
 * two lists must agree in order as well as content. The last test goes through the resource
 * compiler instead and looks up one source line.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <luabind/luabind.hpp>

#include "game/tests/game_mods_fixture.h"
#include "lib/lua/script_host/resource_compiler.h"

namespace veldrin::game::testing {
namespace {

struct Range {
  int first;
  int last;
  bool operator<(const Range& other) const {
    return std::tie(first, last) < std::tie(other.first, other.last);
  }
  bool operator==(const Range& other) const { return first == other.first && last == other.last; }
};

// Reads the function prototypes out of a Lua 5.1 binary chunk: their
// linedefined and lastlinedefined are what debug.getinfo reports for the
// functions made from them.
class ChunkReader {
 public:
  // The widths of int, size_t, instruction and number are taken from the 12-byte header, so the
  // reader follows the Lua build that wrote the chunk. Reading then starts at the main function.
  explicit ChunkReader(std::string bytes) : bytes_(std::move(bytes)) {
    if (bytes_.size() < 12 || bytes_.compare(0, 4, "\x1bLua") != 0) Fail("not a chunk");
    intSize_ = Byte(7);
    sizeTSize_ = Byte(8);
    instructionSize_ = Byte(9);
    numberSize_ = Byte(10);
    pos_ = 12;
  }

  // Every function but the main chunk, in the order of the chunk.
  std::vector<Range> Functions() {
    std::vector<Range> ranges;
    ReadFunction(ranges, true);
    return ranges;
  }

 private:
  [[noreturn]] static void Fail(const char* what) { throw std::runtime_error(what); }
  int Byte(size_t at) const { return static_cast<unsigned char>(bytes_.at(at)); }
  // Starts at the last byte, so the value is read as little-endian: 2C 01 00 00 becomes 1, then 1
  // * 256 + 44 = 300, and the position moves on by 4.
  uint64_t Unsigned(int size) {
    if (pos_ + size > bytes_.size()) Fail("truncated chunk");
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | Byte(pos_ + i);
    pos_ += size;
    return value;
  }
  int Int() { return static_cast<int>(static_cast<int32_t>(Unsigned(intSize_))); }
  void Skip(uint64_t count) {
    if (pos_ + count > bytes_.size()) Fail("truncated chunk");
    pos_ += count;
  }
  // The stored length already counts the terminating zero, and an absent string has length 0, so
  // no special case is needed.
  void SkipString() { Skip(Unsigned(sizeTSize_)); }

  // The format holds no offsets, so each part must be consumed in exactly this order even when its
  // content is not wanted. A function is added before its nested ones are read, which puts an
  // outer function ahead of its inner ones; main leaves out the outermost.
  void ReadFunction(std::vector<Range>& ranges, bool main) {
    SkipString();  // source
    const int first = Int();
    const int last = Int();
    if (!main) ranges.push_back({first, last});
    Skip(4);  // upvalues, parameters, vararg flag, stack size
    Skip(static_cast<uint64_t>(Int()) * instructionSize_);
    const int constants = Int();
    for (int i = 0; i < constants; ++i) {
      // The one-byte tag decides how many bytes follow. An unknown tag has no known length, so
      // reading on would misplace everything after it; it throws instead.
      switch (Byte(pos_++)) {
        case 0:
          break;  // nil
        case 1:
          Skip(1);
          break;  // boolean
        case 3:
          Skip(numberSize_);
          break;  // number
        case 4:
          SkipString();
          break;  // string
        default:
          Fail("unknown constant");
      }
    }
    const int functions = Int();
    for (int i = 0; i < functions; ++i) ReadFunction(ranges, false);
    // The debug tables are skipped rather than ignored because the next sibling function begins
    // right behind them.
    Skip(static_cast<uint64_t>(Int()) * intSize_);  // line info
    const int locals = Int();
    for (int i = 0; i < locals; ++i) {
      SkipString();
      Skip(2 * intSize_);
    }
    const int upvalues = Int();
    for (int i = 0; i < upvalues; ++i) SkipString();
  }

  std::string bytes_;
  size_t pos_ = 0;
  int intSize_ = 4, sizeTSize_ = 8, instructionSize_ = 4, numberSize_ = 8;
};

// Binary mode keeps the line endings as they are in the file. A file that cannot be opened gives
// an empty string.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class FileMapperTest : public GameModsTest {
 protected:
  void SetUp() override {
    GameModsTest::SetUp();
    LoadModules();
    mapper_ = host_->Require("veldrin.lib.compiler.file_mapper");
    ASSERT_EQ(luabind::type(mapper_), LUA_TTABLE);
  }
  // The module's reference goes before the host closes its state.
  void TearDown() override {
    mapper_ = luabind::object();
    GameModsTest::TearDown();
  }

  // The ranges of the compiled chunk, as debug.getinfo gives them.
  std::vector<Range> Compiled(const std::string& text, const std::string& chunk) {
    // A syntax error fails the test and yields an empty list; the message is popped so the stack
    // stays balanced.
    if (luaL_loadbuffer(L, text.data(), text.size(), chunk.c_str()) != 0) {
      ADD_FAILURE() << lua_tostring(L, -1);
      lua_pop(L, 1);
      return {};
    }
    // Storing the function pops it and makes it reachable for string.dump, which runs as Lua code
    // in Expect.
    lua_setglobal(L, "__chunk");
    Expect("__dump = string.dump(__chunk)");
    lua_getglobal(L, "__dump");
    size_t size = 0;
    // The dump contains zero bytes, so its length has to come from Lua. The bytes are copied
    // before the pop, after which Lua no longer guarantees the pointer.
    const char* bytes = lua_tolstring(L, -1, &size);
    std::string dump(bytes, size);
    lua_pop(L, 1);
    return ChunkReader(dump).Functions();
  }

  struct Mapped {
    std::string name;
    Range range;
  };
  std::vector<Mapped> Map(const std::string& text, const std::string& chunk) {
    // The module table is passed first, as the self of a method call. The result is a list from
    // index 1 of {name, first line, last line}, read until the first nil.
    luabind::object result = luabind::call_function<luabind::object>(mapper_["map_source_function"],
                                                                     mapper_, text, chunk);
    std::vector<Mapped> mapped;
    for (int i = 1; luabind::type(result[i]) != LUA_TNIL; ++i) {
      luabind::object entry = result[i];
      mapped.push_back(
          {luabind::object_cast<std::string>(entry[1]),
           {luabind::object_cast<int>(entry[2]), luabind::object_cast<int>(entry[3])}});
    }
    return mapped;
  }

  static std::vector<Range> Ranges(const std::vector<Mapped>& mapped) {
    std::vector<Range> ranges;
    for (const Mapped& entry : mapped) ranges.push_back(entry.range);
    return ranges;
  }

  luabind::object mapper_;
};

// Shapes the tokens can hide or fake a function in.
const char* const kTricky = R"(local a = "function end \" function"
local b = [[
function in a long string
]] local c = [==[ ]] end ]==]
--[[ function
  end ]] local d = 1
-- function f() end
local function plain(x)
  if x then return 1 elseif x == 2 then return 2 else return 3 end
end
local t = {
  field = function() end,
  nested = { deep = function()
    for i = 1, 2 do while false do end end
    repeat local r = function() end until true
  end },
}
function t.m:method() return function() end end
local later = function
  (x) return x end
t.x, t.y = 1, 2 local e = 1e-5 local h = 0x1F
return function(...) end
)";

TEST_F(FileMapperTest, TrickyTextMatchesTheCompiledFunctions) {
  const std::vector<Mapped> mapped = Map(kTricky, "@tricky.lua");
  EXPECT_EQ(Ranges(mapped), Compiled(kTricky, "@tricky.lua"));
  std::vector<std::string> names;
  for (const Mapped& entry : mapped) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"plain", "field", "deep", "r", "t.m:method",
                                             "anonymous", "later", "anonymous"}));
}

TEST_F(FileMapperTest, EveryFunctionInTheModsMatchesTheCompiledRanges) {
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(GameModsFolder())) {
    if (entry.path().extension() != ".lua") continue;
    ++files;
    const std::string relative =
        std::filesystem::relative(entry.path(), GameModsFolder()).generic_string();
    SCOPED_TRACE(relative);
    const std::string text = ReadText(entry.path());
    const std::string chunk = "@" + relative;
    // The compiler lists inner functions after their enclosing one, as the
    // mapper must; both follow the text.
    EXPECT_EQ(Ranges(Map(text, chunk)), Compiled(text, chunk));
  }
  // Without this a wrong or empty folder would pass, since the loop would have compared nothing.
  EXPECT_GT(files, 10);
}

// The engine's own use: the compiler's host requires veldrin.lib.env and
// calls the mapper as a method for every script it loads.
TEST_F(FileMapperTest, TheResourceCompilerNamesTheGamesFunctions) {
  mapper_ = luabind::object();  // of the host that LoadModules replaces
  LoadModules({"lua.enable_cpu_profiler=true"});
  res::ResourceCompiler compiler;
  compiler.Initialize();
  ASSERT_NE(compiler.GetFileMapper(), nullptr);
  const std::string path = "brindlemoor/lib/threads.lua";
  const std::string text = ReadText(std::filesystem::path(GameModsFolder()) / path);
  compiler.LoadScript(L, path, text);
  EXPECT_EQ(MessagesWith("indexing @" + path).size(), 1u);

  // The line after "function Thread:suspend(" lies in that method.
  int line = 1;
  const std::string::size_type at = text.find("function Thread:suspend(");
  ASSERT_NE(at, std::string::npos);
  for (std::string::size_type i = 0; i < at; ++i) line += text[i] == '\n';
  const res::SourceLineInfo info = compiler.MapSourceLine(("@" + path).c_str(), line + 1);
  EXPECT_STREQ(info.name, "Thread:suspend");
  EXPECT_EQ(info.first, line);
  EXPECT_GT(info.last, line + 1);
  EXPECT_EQ(host_->GetErrorCount(), 0);
}

}  // namespace
}  // namespace veldrin::game::testing
