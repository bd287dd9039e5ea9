/*
 * Passes sample compiler and linker logs to shaderLogRecords and checks the error records that
 * come back. No shader is compiled: the log text, the stage, the file name and both sources are
 * plain arguments. Each record carries a category and optional members, which Text and Number turn
 * into comparable values.
 */
#include "kiln3d/shader_log.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace Kiln3D {
namespace {

using Category = ErrorRecord::Category;

std::string Text(const std::optional<std::string>& member) { return member.value_or("<none>"); }
int32_t Number(const std::optional<int32_t>& member) { return member.value_or(-1); }

// The two sources differ so that fileContent shows which stage a record was assigned to.
const std::string kVertex = "void main() {}";
const std::string kFragment = "void main() { gl_FragColor = vec4(1.0); }";

// In "0:3(21): error" the 3 is the line and the 21 the offset. The summary starts after the colon
// and space that follow the position.
TEST(ShaderLog, MesaLinesGiveLineAndOffset) {
  const auto records = shaderLogRecords(
      "0:3(21): error: syntax error, unexpected NEW_IDENTIFIER\n0:7(2): warning: unused",
      ShaderLogKind::Fragment, "shaders/water.shader", kVertex, kFragment);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].category, Category::Severe);
  EXPECT_EQ(Text(records[0].summary), "error: syntax error, unexpected NEW_IDENTIFIER");
  EXPECT_EQ(Number(records[0].lineNumber), 3);
  EXPECT_EQ(Number(records[0].charOffset), 21);
  EXPECT_EQ(Text(records[0].filename), "shaders/water.shader");
  EXPECT_EQ(Text(records[0].fileContent), kFragment);
  EXPECT_EQ(records[1].category, Category::Warning);
  EXPECT_EQ(Number(records[1].lineNumber), 7);
}

// In "0(12) : error" the 0 is the offset and the 12 the line. The summary starts right after the
// bracket, so it keeps " : ", while the \r is dropped and the blank line gives no record.
TEST(ShaderLog, ParenthesisedLinesGiveOffsetThenLine) {
  const auto records =
      shaderLogRecords("0(12) : error C0000: syntax error\r\n\r\n0(14) : warning C7050: x",
                       ShaderLogKind::Vertex, nullptr, kVertex, kFragment);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(Text(records[0].summary), " : error C0000: syntax error");
  EXPECT_EQ(Number(records[0].charOffset), 0);
  EXPECT_EQ(Number(records[0].lineNumber), 12);
  EXPECT_EQ(Text(records[0].filename), "<none>");
  EXPECT_EQ(Text(records[0].fileContent), kVertex);
  EXPECT_EQ(records[1].category, Category::Warning);
}

// Before a stage is named, "0(12)" could belong to either source, so the record has no position
// and carries both texts. "Fragment info" gives no record itself but assigns the following "0(3)"
// to the fragment source.
TEST(ShaderLog, LinkLogsPlaceLinesOnlyAfterAShaderIsNamed) {
  const auto records =
      shaderLogRecords("0(12) error in program\nFragment info\n0(3) error: here\nnot a position",
                       ShaderLogKind::Program, "s", kVertex, kFragment);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(Number(records[0].lineNumber), -1);
  EXPECT_EQ(Number(records[0].charOffset), -1);
  EXPECT_EQ(Text(records[0].fileContent),
            "Vertex Info\n" + kVertex + "\nFragment Info\n" + kFragment + "\n");
  EXPECT_EQ(Number(records[1].lineNumber), 3);
  EXPECT_EQ(Text(records[1].fileContent), kFragment);
}

TEST(ShaderLog, UnfamiliarAndEmptyLogs) {
  EXPECT_TRUE(
      shaderLogRecords("No errors.\n", ShaderLogKind::Vertex, "s", kVertex, kFragment).empty());
  // Digits in the middle of a line are not taken for a position, so this log yields nothing.
  EXPECT_TRUE(shaderLogRecords("error: something (12) went 3:4 wrong", ShaderLogKind::Vertex,
                               nullptr, kVertex, kFragment)
                  .empty());
  // An empty log still gives one severe record, unlike a log whose text is merely not recognised.
  const auto records = shaderLogRecords("", ShaderLogKind::Fragment, "s", kVertex, kFragment);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Text(records[0].summary), "unknown error compling shader");
  EXPECT_EQ(records[0].category, Category::Severe);
  EXPECT_EQ(Text(records[0].filename), "s");
  // Numbers beyond 32 bits saturate rather than overflow.
  const auto huge = shaderLogRecords("0:99999999999(1): error", ShaderLogKind::Vertex, nullptr,
                                     kVertex, kFragment);
  ASSERT_EQ(huge.size(), 1u);
  EXPECT_EQ(Number(huge[0].lineNumber), 2147483647);
}

}  // namespace
}  // namespace Kiln3D
