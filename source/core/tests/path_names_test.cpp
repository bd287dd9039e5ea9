/*
 * Runs one table of names through IsPathComponent() and IsPlainFileName(), which differ only where
 * a longer name contains two dots in a row.
 */
#include "core/path_names.h"

#include <gtest/gtest.h>

#include <string>

namespace veldrin::core {
namespace {

struct NameCase {
  std::string name;
  bool component;
  bool plainFile;
};

// The last row gives its length, 5, because a string built from the bare literal would end at the
// null character and test "ha" instead.
const NameCase kNameCases[] = {
    {"hall", true, true},
    {"hall.json", true, true},
    {".hidden", true, true},
    {"a..b", true, false},
    {"..hall", true, false},
    {"", false, false},
    {".", false, false},
    {"..", false, false},
    {"town/hall", false, false},
    {"/hall", false, false},
    {"hall/", false, false},
    {"town\\hall", false, false},
    {std::string("ha\0ll", 5), false, false},
};

TEST(PathNames, OnlySingleComponentsPassAndPlainFileNamesHoldNoDotDot) {
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE("\"" + c.name + "\"");
    EXPECT_EQ(IsPathComponent(c.name), c.component);
    EXPECT_EQ(IsPlainFileName(c.name), c.plainFile);
  }
}

}  // namespace
}  // namespace veldrin::core
