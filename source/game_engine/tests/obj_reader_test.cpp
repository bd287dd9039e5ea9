/*
 * Feeds small OBJ texts to ReadObj through string streams and checks the vertices and indices that
 * come back. The cases pin down three rules: face numbers count from 1, a vertex stands for one
 * pair of position and normal, and a face or line that cannot be used is left out without spoiling
 * the rest. The table test also watches the log, because some rejected input must give a warning
 * and some must be passed over in silence.
 */
#include "game_engine/legacy_game_engine/obj_reader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"

namespace veldrin::game_engine {
namespace {

ObjMesh Read(const std::string& text) {
  std::istringstream in(text);
  return ReadObj(in);
}

// Positions are numbered 1 to 4, normal 1 points up and normal 2 down. The out-of-range cases
// below count on exactly these numbers, so a line added here can turn a bad face into a good one.
const char* const kSquare =
    "# a unit square facing up\n"
    "v 0 0 0\n"
    "v 1 0 0\n"
    "v 1 0 1\n"
    "v 0 0 1\n"
    "vt 0 0\n"
    "vn 0 1 0\n"
    "vn 0 -1 0\n";

TEST(ObjReader, QuadGivesTwoTrianglesSharingTheirCorners) {
  const ObjMesh mesh = Read(std::string(kSquare) + "f 1/1/1 2/1/1 3/1/1 4/1/1\n");
  // The quad is cut as a fan from its first corner, giving 0, 1, 2 and 0, 2, 3.
  EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
  ASSERT_EQ(mesh.vertices.size(), 4u);
  const csg::CsgVoxelVertex& v = mesh.vertices[2];
  EXPECT_EQ(v.GetLocation(), csg::Point3(1, 0, 1));
  EXPECT_EQ(v.boneIndex, 0.0f);
  EXPECT_EQ(v.GetNormal(), csg::Point3(0, 1, 0));
  // The text gives no colours, so each vertex gets an opaque mid grey.
  EXPECT_EQ(v.color.r, 0.5f);
  EXPECT_EQ(v.color.g, 0.5f);
  EXPECT_EQ(v.color.b, 0.5f);
  EXPECT_EQ(v.color.a, 1.0f);
}

TEST(ObjReader, VertexIsOnePerPositionAndNormalPair) {
  // The same position with another normal is another vertex; a pair met
  // again reuses its vertex.
  const ObjMesh mesh = Read(std::string(kSquare) +
                            "f 1/1/1 2/1/1 3/1/1\n"
                            "f 3/1/2 2/1/2 1/1/1\n");
  // In the second face, positions 3 and 2 come with normal 2 and become vertices 3 and 4, while
  // 1/1/1 was met before and is vertex 0 again.
  EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{0, 1, 2, 3, 4, 0}));
  EXPECT_EQ(mesh.vertices.size(), 5u);
  EXPECT_EQ(mesh.vertices[3].GetNormal(), csg::Point3(0, -1, 0));
}

struct ObjCase {
  const char* name;
  std::string faces;  // after kSquare
  size_t vertices;
  size_t indices;
  bool warns;
};

TEST(ObjReader, FacesAndLinesOfEveryForm) {
  // Placed after kSquare's lines, so the numbers 1 to 4 in the face that follows still mean the
  // square's corners.
  const std::string overlong = "v " + std::string(5000, '1') + " 0 0\n";
  // Faces with too few complete corners vanish silently, while numbers outside the lists give a
  // warning. The fifth corner uses normal 2 and would make a fifth vertex if it were read. In the
  // mixed case the two good faces share corners 1 and 3, so they give 4 vertices and 6 indices.
  const ObjCase cases[] = {
      {"triangle", "f 1/1/1 2/1/1 3/1/1\n", 3, 3, false},
      {"five corners read as four", "f 1/1/1 2/1/1 3/1/1 4/1/1 1/1/2\n", 4, 6, false},
      {"fourth corner incomplete", "f 1/1/1 2/1/1 3/1/1 4/1\n", 3, 3, false},
      {"spaces before numbers", "f  1/ 1/ 1\t2/1/1 3/1/1\n", 3, 3, false},
      {"windows line ends", "f 1/1/1 2/1/1 3/1/1\r\n", 3, 3, false},
      {"no texture number", "f 1//1 2//1 3//1\n", 0, 0, false},
      {"positions only", "f 1 2 3\n", 0, 0, false},
      {"two corners", "f 1/1/1 2/1/1\n", 0, 0, false},
      {"position 0", "f 0/1/1 2/1/1 3/1/1\n", 0, 0, true},
      {"position past the list", "f 1/1/1 2/1/1 5/1/1\n", 0, 0, true},
      {"normal past the list", "f 1/1/1 2/1/3 3/1/1\n", 0, 0, true},
      {"relative numbers", "f -1/1/-1 -2/1/-1 -3/1/-1\n", 0, 0, true},
      {"number beyond any integer", "f 1/1/1 2/1/1 99999999999999999999999/1/1\n", 0, 0, true},
      {"bad face between good ones",
       "f 1/1/1 2/1/1 3/1/1\nf 1/1/1 2/1/1 9/1/1\nf 1/1/1 3/1/1 4/1/1\n", 4, 6, true},
      {"overlong line skipped, the rest read", overlong + "f 1/1/1 2/1/1 3/1/1\n", 3, 3, true},
      {"unknown and short lines", "o name\ns 1\nf\nx\n\nf 1/1/1 2/1/1 3/1/1", 3, 3, false},
  };
  // Lets warnings of this category through, without which the warned check could miss them.
  testing::ScopedCategoryLevel level(log::categories.renderer.pipeline, log::kWarning);
  for (const ObjCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so a warning is counted for the case that caused it.
    testing::LogFile logFile;
    const ObjMesh mesh = Read(kSquare + c.faces);
    EXPECT_EQ(mesh.vertices.size(), c.vertices);
    EXPECT_EQ(mesh.indices.size(), c.indices);
    // Whatever was dropped, the remaining indices must stay within the vertex list.
    for (uint32_t index : mesh.indices) EXPECT_LT(index, mesh.vertices.size());
    bool warned = false;
    for (const auto& entry : logFile.Entries())
      warned |= entry.category == "renderer.pipeline" &&
                entry.message.find("obj reader skipped") != std::string::npos;
    EXPECT_EQ(warned, c.warns);
  }
}

TEST(ObjReader, VertexLinesNeedThreeNumbersAndTheirKind) {
  // "v 1 2" and "vt" lines add nothing, so face numbers count only the
  // positions and normals that were read.
  const ObjMesh mesh = Read(
      "v 5 5\n"
      "v 1 2 3\n"
      "vt 0.5 0.5 0\n"
      "vx 7 7 7\n"
      "v\t4 5 6\n"
      "v 7 8 9\n"
      "vn 0 0 1\n"
      "f 1/1/1 2/1/1 3/1/1\n");
  // Three of the lines qualify as positions. Had "v 5 5" been counted, face number 1 would have
  // meant that line and the locations below would be shifted.
  ASSERT_EQ(mesh.vertices.size(), 3u);
  EXPECT_EQ(mesh.vertices[0].GetLocation(), csg::Point3(1, 2, 3));
  EXPECT_EQ(mesh.vertices[1].GetLocation(), csg::Point3(4, 5, 6));
  EXPECT_EQ(mesh.vertices[2].GetLocation(), csg::Point3(7, 8, 9));
}

TEST(ObjReader, EmptyOrUnreadableStreamGivesNothing) {
  EXPECT_TRUE(Read("").vertices.empty());
  std::istringstream broken("v 1 2 3\n");
  // The stream is marked bad before reading starts, so even its well-formed line must not be
  // delivered.
  broken.setstate(std::ios::badbit);
  const ObjMesh mesh = ReadObj(broken);
  EXPECT_TRUE(mesh.vertices.empty());
  EXPECT_TRUE(mesh.indices.empty());
}

}  // namespace
}  // namespace veldrin::game_engine
