/*
 * Checks how shader text is taken apart on loading and put together again. Loading takes the
 * version line and the include directives out of the text and keeps each include as an offset and
 * a reference to another code resource. expandedCode() inserts the included texts at those
 * offsets, however deep they nest, and isComplete() tells whether they have been loaded. Included
 * resources may be loaded after the one that names them, and several tests rely on that order.
 */
#include "kiln3d/code_resource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/tests/log_file.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/tests/core_modules.h"

namespace Kiln3D {
namespace {

using veldrin::testing::LogFile;

bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

class CodeResourceTest : public testing::CoreModulesTest {
 protected:
  // The type has to be registered before Code() can add resources of it, and the base class starts
  // each test with fresh modules.
  CodeResourceTest() {
    Modules::resMan().registerType(CodeResource::kType, "Code", nullptr, nullptr,
                                   CodeResource::factoryFunc);
  }
  // Adds the resource without loading it, or finds the one already there under that name. The
  // tests also use it as a plain lookup, for instance for a resource that an include has created.
  CodeResource* Code(const std::string& name) {
    Modules::resMan().addResource(CodeResource::kType, name, 0, false);
    return static_cast<CodeResource*>(Modules::resMan().findResource(CodeResource::kType, name));
  }
  // Meant for a name that has not been loaded yet, since a second load is refused.
  CodeResource* Loaded(const std::string& name, const std::string& text) {
    CodeResource* code = Code(name);
    EXPECT_TRUE(code->load(text.data(), int32_t(text.size()))) << name;
    return code;
  }
};

TEST_F(CodeResourceTest, DirectivesAreTakenOutAndTheRestKept) {
  struct Case {
    const char* text;
    const char* version;
    const char* code;
    size_t includes;
  };
  // A directive is cut out up to its line end, which stays, so the lines after it keep their
  // numbers. The last of two version lines wins, directives inside comments are left as text, and
  // #Include with a capital is no directive.
  const Case cases[] = {
      {"#version 120\r\nvoid main() {}\n", "#version 120", "\r\nvoid main() {}\n", 0},
      {"#version 110\n#version 120\nx", "#version 120", "\n\nx", 0},
      {"x\n#version 120", "", "x\n", 0},
      {"a\n// #include \"c\"\nb", "", "a\n// #include \"c\"\nb", 0},
      {"a /* #include \"c\"\n#version 1 */ b", "", "a /* #include \"c\"\n#version 1 */ b", 0},
      {"a\n#include \"lib\" // \"note\"\nb", "", "a\n\nb", 1},
      {"a\n#include \"lib\"", "", "a\n", 1},
      {"a\n#Include \"lib\"\n", "", "a\n#Include \"lib\"\n", 0},
  };
  // Each case gets a resource of its own, because a loaded one would refuse the next text.
  int n = 0;
  for (const Case& c : cases) {
    CodeResource* code = Loaded("case" + std::to_string(n++), c.text);
    EXPECT_EQ(code->getVersionLine(), c.version) << c.text;
    EXPECT_EQ(code->getCode(), c.code) << c.text;
    EXPECT_EQ(code->getRefCount(), 0u);
  }
  // The code is the text up to its first zero byte.
  EXPECT_EQ(Loaded("zero", std::string("a\0b", 3))->getCode(), "a");
  // The name of the include with a trailing comment runs quote to quote.
  EXPECT_NE(Modules::resMan().findResource(CodeResource::kType, "lib\" // \"note"), nullptr);
  // Only the case that ends in #include "lib" refers to this name, so there is one reference.
  EXPECT_EQ(Modules::resMan().findResource(CodeResource::kType, "lib")->getRefCount(), 1u);
}

TEST_F(CodeResourceTest, IncludesExpandAtTheirOffsets) {
  CodeResource* main =
      Loaded("main", "0123456789#include \"three\"\n0123456789#include \"four\"\nend");
  // Offsets 10 and 21 of the code (the line end of the first stays).
  EXPECT_EQ(main->getCode(), "0123456789\n0123456789\nend");
  // Neither included resource has a text yet; they add nothing to the expansion and keep it from
  // being complete.
  EXPECT_FALSE(main->isComplete());
  EXPECT_EQ(main->expandedCode(), "0123456789\n0123456789\nend");
  Loaded("three", "abc");
  EXPECT_FALSE(main->isComplete());
  // Includes "three" again, so that text is needed twice: directly in main and through this one.
  Loaded("four", "WXYZ#include \"three\"\n");
  EXPECT_TRUE(main->isComplete());
  // "four" expands to WXYZabc and its own line end, and goes in at offset 21, in front of the line
  // end that is already there. That makes the empty line before "end".
  EXPECT_EQ(main->expandedCode(), "0123456789abc\n0123456789WXYZabc\n\nend");
  EXPECT_TRUE(main->dependsOn(Code("three")));
  // A resource counts as depending on itself; the relation otherwise runs only from the including
  // one to the included.
  EXPECT_TRUE(main->dependsOn(main));
  EXPECT_FALSE(Code("three")->dependsOn(main));

  // Unloading empties the expansion but keeps the text.
  Code("four")->unload();
  // "abc" is still there once, through main's own include. The one that came through "four" is
  // gone with it.
  EXPECT_EQ(main->expandedCode(), "0123456789abc\n0123456789\nend");
  EXPECT_EQ(Code("four")->getCode(), "WXYZ\n");
  EXPECT_FALSE(main->isComplete());
}

TEST_F(CodeResourceTest, BrokenIncludesFailTheLoad) {
  LogFile log;
  int n = 0;
  // A name without quotes, a quote that is never closed and an empty name.
  for (const char* text : {"#include nothing\n", "#include \"open\n", "#include \"\"\n"}) {
    const std::string name = "broken" + std::to_string(n++);
    CodeResource* code = Code(name);
    EXPECT_FALSE(code->load(text, int32_t(std::strlen(text)))) << text;
    // The failed load still counts as the one load of this resource, with an empty expansion.
    EXPECT_TRUE(code->isLoaded());
    EXPECT_EQ(code->expandedCode(), "");
    EXPECT_TRUE(HasLine(log.Lines(), "Code resource '" + name + "': Invalid #include syntax"))
        << text;
  }
  EXPECT_EQ(Modules::resMan().findResource(CodeResource::kType, ""), nullptr);
  // A second load is refused and changes nothing.
  CodeResource* once = Loaded("once", "first");
  EXPECT_FALSE(once->load("second", 6));
  EXPECT_EQ(once->getCode(), "first");
}

TEST_F(CodeResourceTest, IncludeCyclesStop) {
  LogFile log;
  CodeResource* a = Loaded("a", "A1#include \"b\"\nA2");
  // Loading "b" closes the circle, as "a" already refers to it.
  CodeResource* b = Loaded("b", "B#include \"a\"\n");
  // "a" gives A1, then "b" gives B. The include of "a" inside "b" is skipped because "a" is being
  // expanded already, and the rest of both texts follows.
  EXPECT_EQ(a->expandedCode(), "A1B\n\nA2");
  // A resource in a cycle does not become complete, even though both texts are loaded.
  EXPECT_FALSE(a->isComplete());
  EXPECT_TRUE(a->dependsOn(b));
  EXPECT_FALSE(b->dependsOn(Code("elsewhere")));
  CodeResource* self = Loaded("self", "S#include \"self\"\n");
  EXPECT_EQ(self->expandedCode(), "S\n");
  EXPECT_TRUE(HasLine(log.Lines(), "Code resource 'a': Include cycle"));
  EXPECT_TRUE(HasLine(log.Lines(), "Code resource 'self': Include cycle"));
}

TEST_F(CodeResourceTest, ClonesHoldTheirOwnReferences) {
  CodeResource* main = Loaded("main", "#version 130\nx#include \"lib\"\n");
  // The copy takes a reference of its own on "lib", which makes two with the one from main.
  const uint32_t clone = Modules::resMan().cloneResource(main, "copy");
  ASSERT_NE(clone, 0u);
  auto* copy = static_cast<CodeResource*>(Modules::resMan().resolveResHandle(clone));
  EXPECT_EQ(copy->getName(), "copy");
  EXPECT_EQ(copy->getVersionLine(), "#version 130");
  EXPECT_EQ(Code("lib")->getRefCount(), 2u);
  // Gives back only the copy's reference; the original must keep its include.
  copy->unload();
  EXPECT_EQ(Code("lib")->getRefCount(), 1u);
}

}  // namespace
}  // namespace Kiln3D
