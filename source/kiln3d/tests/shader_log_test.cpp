#include "kiln3d/shader_log.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/json/node.h"

namespace Kiln3D {
namespace {

// The record as the error browser sees it.
std::string Member(const veldrin::om::ErrorBrowser::Record& record, const char* name) {
  const veldrin::json::Node& node = record.GetNode();
  if (node.FindPath(name) == node.end()) return "<none>";
  return node.Get<std::string>(name, "");
}
double Number(const veldrin::om::ErrorBrowser::Record& record, const char* name) {
  return record.GetNode().Get<double>(name, -1);
}

const std::string kVertex = "void main() {}";
const std::string kFragment = "void main() { gl_FragColor = vec4(1.0); }";

TEST(ShaderLog, MesaLinesGiveLineAndOffset) {
  const auto records = shaderLogRecords(
      "0:3(21): error: syntax error, unexpected NEW_IDENTIFIER\n0:7(2): warning: unused",
      ShaderLogKind::Fragment, "shaders/water.shader", kVertex, kFragment);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(Member(records[0], "category"), "severe");
  EXPECT_EQ(Member(records[0], "summary"), "error: syntax error, unexpected NEW_IDENTIFIER");
  EXPECT_EQ(Number(records[0], "line_number"), 3);
  EXPECT_EQ(Number(records[0], "char_offset"), 21);
  EXPECT_EQ(Member(records[0], "filename"), "shaders/water.shader");
  EXPECT_EQ(Member(records[0], "file_content"), kFragment);
  EXPECT_EQ(Member(records[1], "category"), "warning");
  EXPECT_EQ(Number(records[1], "line_number"), 7);
}

TEST(ShaderLog, ParenthesisedLinesGiveOffsetThenLine) {
  const auto records =
      shaderLogRecords("0(12) : error C0000: syntax error\r\n\r\n0(14) : warning C7050: x",
                       ShaderLogKind::Vertex, nullptr, kVertex, kFragment);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(Member(records[0], "summary"), " : error C0000: syntax error");
  EXPECT_EQ(Number(records[0], "char_offset"), 0);
  EXPECT_EQ(Number(records[0], "line_number"), 12);
  EXPECT_EQ(Member(records[0], "filename"), "<none>");
  EXPECT_EQ(Member(records[0], "file_content"), kVertex);
  EXPECT_EQ(Member(records[1], "category"), "warning");
}

TEST(ShaderLog, LinkLogsPlaceLinesOnlyAfterAShaderIsNamed) {
  const auto records =
      shaderLogRecords("0(12) error in program\nFragment info\n0(3) error: here\nnot a position",
                       ShaderLogKind::Program, "s", kVertex, kFragment);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(Number(records[0], "line_number"), -1);
  EXPECT_EQ(Number(records[0], "char_offset"), -1);
  EXPECT_EQ(Member(records[0], "file_content"),
            "Vertex Info\n" + kVertex + "\nFragment Info\n" + kFragment + "\n");
  EXPECT_EQ(Number(records[1], "line_number"), 3);
  EXPECT_EQ(Member(records[1], "file_content"), kFragment);
}

TEST(ShaderLog, UnfamiliarAndEmptyLogs) {
  EXPECT_TRUE(
      shaderLogRecords("No errors.\n", ShaderLogKind::Vertex, "s", kVertex, kFragment).empty());
  EXPECT_TRUE(shaderLogRecords("error: something (12) went 3:4 wrong", ShaderLogKind::Vertex,
                               nullptr, kVertex, kFragment)
                  .empty());
  const auto records = shaderLogRecords("", ShaderLogKind::Fragment, "s", kVertex, kFragment);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Member(records[0], "summary"), "unknown error compling shader");
  EXPECT_EQ(Member(records[0], "category"), "severe");
  EXPECT_EQ(Member(records[0], "filename"), "s");
  // Numbers beyond 32 bits saturate rather than overflow.
  const auto huge = shaderLogRecords("0:99999999999(1): error", ShaderLogKind::Vertex, nullptr,
                                     kVertex, kFragment);
  ASSERT_EQ(huge.size(), 1u);
  EXPECT_EQ(Number(huge[0], "line_number"), 2147483647);
}

}  // namespace
}  // namespace Kiln3D
