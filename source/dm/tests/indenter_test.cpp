/*
 * Checks that an Indenter puts three blanks before each line that has text for as long as it
 * lives, and that its destructor hands the stream back.
 */
#include "dm/indenter.h"

#include <gtest/gtest.h>

#include <sstream>

namespace veldrin::dm {
namespace {

struct IndentCase {
  const char* name;
  const char* written;
  const char* expected;
};

const IndentCase kCases[] = {
    {"each line", "a\nb\n", "   a\n   b\n"},
    {"empty lines stay empty", "\n\nx", "\n\n   x"},
    {"the first line too", "x", "   x"},
    {"nothing written", "", ""},
};

TEST(Indenter, PutsThreeBlanksBeforeEveryNonEmptyLine) {
  for (const IndentCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::ostringstream os;
    {
      Indenter indent(os);
      os << c.written;
    }
    EXPECT_EQ(os.str(), c.expected);
  }
}

TEST(Indenter, NestedIndentersAddUpAndGiveTheStreamBack) {
  std::ostringstream os;
  os << "{\n";
  {
    Indenter outer(os);
    os << "a\n";
    {
      // Two levels of three blanks make six, for the number as well as for the text.
      Indenter inner(os);
      os << "b\n" << 42 << "\n";
    }
    os << "c\n";
  }
  os << "}\n";
  EXPECT_EQ(os.str(), "{\n   a\n      b\n      42\n   c\n}\n");
  EXPECT_TRUE(os.good());
}

}  // namespace
}  // namespace veldrin::dm
