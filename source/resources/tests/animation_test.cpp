/*
 * Checks how animation documents become binary blocks and how those blocks are posed. Small
 * helpers build JSON text, JsonToBinary turns it into a block, and an Animation over that block
 * reports poses through a callback. Some tests read or damage the block's bytes directly, so a
 * change of the layout breaks them even when posing still works.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

#include "csg/transform.h"
#include "lib/json/node.h"
#include "resources/animation.h"

namespace veldrin::res {
namespace {

json::Node Parse(const std::string& text) {
  json::Node node;
  std::string error;
  // Not an ASSERT_ macro: gtest allows those only in functions that return void.
  EXPECT_TRUE(json::Node::Parse(text, node, error)) << error;
  return node;
}

// `frames` frames, each with `bones` as its members (JSON object text).
std::string AnimationText(int frames, const std::string& bones, const std::string& more = "") {
  // `more` lands right after a member, so it must begin with a comma. Empty `bones` give frames of
  // the form {}.
  std::string text = "{\"type\": \"animation\"" + more + ", \"frames\": [";
  for (int i = 0; i < frames; ++i) text += (i ? ", {" : "{") + bones + "}";
  return text + "]}";
}

std::string Bone(const std::string& name, double x, const char* extra = "") {
  std::ostringstream text;
  text << "\"" << name << "\": {\"pos\": [" << x << ", 0, 0], \"rot\": [1, 0, 0, 0]" << extra
       << "}";
  return text.str();
}

Animation Make(const std::string& text, const std::string& name = "walk") {
  return Animation(Animation::JsonToBinary(Parse(text)), name);
}

uint32_t Word(const std::string& block, size_t offset) {
  uint32_t word;
  std::memcpy(&word, block.data() + offset, 4);
  return word;
}

// Copied with memcpy because records need not be aligned: after the names "root" and "arm" they
// begin at byte 58.
float FloatAt(const std::string& block, size_t offset) {
  float value;
  std::memcpy(&value, block.data() + offset, 4);
  return value;
}

struct Pose {
  std::string bone;
  csg::Transform t;
};

// An empty result means that the animation never called back.
std::vector<Pose> Poses(const Animation& animation, int time, float scale = 1.0f) {
  std::vector<Pose> poses;
  animation.MoveNodes(time, scale, [&](const std::string& bone, const csg::Transform& t) {
    poses.push_back({bone, t});
  });
  return poses;
}

TEST(Animation, BlockLayout) {
  const std::string block = Animation::JsonToBinary(
      Parse(AnimationText(2, Bone("root", 1, ", \"sca\": [2, 3, 4]") + ", " + Bone("arm", 0),
                          ", \"reposition\": [1, 2, 3]")));
  EXPECT_EQ(Word(block, 0), 48u);
  EXPECT_EQ(Word(block, 4), 65538u);
  EXPECT_EQ(Word(block, 8), 2u);   // bones
  EXPECT_EQ(Word(block, 12), 2u);  // frames
  EXPECT_EQ(Word(block, 16), 30u);
  // The header, "root" and "arm" each with a zero byte, and the empty name that ends the table: 58
  // bytes.
  const uint32_t dataOffset = 48 + 5 + 4 + 1;
  EXPECT_EQ(Word(block, 20), dataOffset);
  // The length is given because the names contain zero bytes, at which a plain literal would be
  // cut.
  EXPECT_EQ(std::string(block.data() + 48, 10), std::string("root\0arm\0\0", 10));
  // Two frames of two bones, 40 bytes each, are 160, so the whole block has 218 bytes.
  EXPECT_EQ(block.size(), dataOffset + 2 * 2 * 40u);

  const Animation animation(block, "walk");
  EXPECT_TRUE(animation.IsValid());
  // Unlike a bone's position, this comes back in the axes it was written in.
  EXPECT_EQ(animation.GetReposition(), csg::Point3(1, 2, 3));
  // pos (1, 0, 0) turns into (-1, 0, 0); sca (2, 3, 4) into (2, 4, 3).
  EXPECT_NEAR(FloatAt(block, dataOffset), -1.0f, 1e-6);
  // The scale starts 28 bytes into a record, after three floats of position and four of rotation.
  // The next record, 40 bytes on, is "arm" in the same frame, not "root" in the next one.
  EXPECT_NEAR(FloatAt(block, dataOffset + 28), 2.0f, 1e-5);
  EXPECT_NEAR(FloatAt(block, dataOffset + 32), 4.0f, 1e-5);
  EXPECT_NEAR(FloatAt(block, dataOffset + 36), 3.0f, 1e-5);
  // Without "sca" the scale is (1, 1, 1).
  for (int axis = 0; axis < 3; ++axis)
    EXPECT_NEAR(FloatAt(block, dataOffset + 40 + 28 + 4 * axis), 1.0f, 1e-6);
}

TEST(Animation, PositionsTurnIntoEngineAxes) {
  // x changes sign, while y and z change both places and signs: (1, 2, 3) becomes (-1, -3, -2).
  // There are two frames because a single one poses nothing.
  const Animation animation =
      Make(AnimationText(2, "\"b\": {\"pos\": [1, 2, 3], \"rot\": [0.7071068, 0.7071068, 0, 0]}"));
  const std::vector<Pose> poses = Poses(animation, 0);
  ASSERT_EQ(poses.size(), 1u);
  const csg::Transform& t = poses[0].t;
  EXPECT_NEAR(t.position.x, -1, 1e-6);
  EXPECT_NEAR(t.position.y, -3, 3e-6);
  EXPECT_NEAR(t.position.z, -2, 2e-6);
  // A quarter turn about x becomes a quarter turn about -x.
  EXPECT_NEAR(t.orientation.w, 0.7071068, 1e-5);
  EXPECT_NEAR(t.orientation.x, -0.7071068, 1e-5);
  EXPECT_NEAR(t.orientation.y, 0, 1e-5);
  EXPECT_NEAR(t.orientation.z, 0, 1e-5);
}

TEST(Animation, Durations) {
  // Frames are 1/30 s apart, so n frames last (n - 1) * 1000 / 30 ms, cut to whole milliseconds: 2
  // frames give 33. Exact arithmetic would give 500 for 16 frames and 1000 for 31; the expected
  // 499 and 999 hold the duration to the values the class really returns.
  const std::pair<int, int> cases[] = {{1, 0}, {2, 33}, {4, 100}, {16, 499}, {31, 999}, {91, 3000}};
  for (const auto& [frames, milliseconds] : cases) {
    EXPECT_EQ(Make(AnimationText(frames, "")).GetDuration(), milliseconds) << frames;
  }
}

TEST(Animation, NoBonesMeansNoPoses) {
  const std::string block = Animation::JsonToBinary(Parse(AnimationText(3, "")));
  EXPECT_EQ(Word(block, 8), 0u);
  // The 48 header bytes and the single zero byte that ends an empty name table.
  EXPECT_EQ(Word(block, 20), 49u);
  EXPECT_EQ(block.size(), 49u);
  const Animation animation(block, "still");
  EXPECT_TRUE(animation.IsValid());
  EXPECT_TRUE(Poses(animation, 10).empty());
}

TEST(Animation, OneFrameHasNoDurationAndPosesNothing) {
  EXPECT_TRUE(Poses(Make(AnimationText(1, Bone("b", 1))), 0).empty());
}

TEST(Animation, PosingLoopsAndInterpolates) {
  // Four frames at x = 0, 10, 20, 30: 100 ms long.
  std::string text = "{\"frames\": [";
  for (int i = 0; i < 4; ++i) text += (i ? ", {" : "{") + Bone("b", 10.0 * i) + "}";
  const Animation animation = Make(text + "]}");
  const auto x = [&](int time, float scale = 1.0f) {
    // The minus undoes the sign change of x. at(0) throws when there is no pose, which fails the
    // test.
    return -Poses(animation, time, scale).at(0).t.position.x;
  };
  EXPECT_NEAR(x(0), 0, 1e-4);
  // Half of 100 ms is 1.5 of the 3 steps between frames, midway from 10 to 20.
  EXPECT_NEAR(x(50), 15, 1e-3);
  EXPECT_NEAR(x(100), 0, 1e-4);  // the period
  EXPECT_NEAR(x(150), 15, 1e-3);
  EXPECT_NEAR(x(-50), 0, 1e-4);  // a negative offset is limited to the start
  EXPECT_NEAR(x(50, 2.0f), 30, 2e-3);
  std::vector<Pose> last;
  // Evaluate takes a share of the whole length, not a time, and does not loop: 1.5 is limited to
  // the end, the frame at 30. NaN, below, gives the first frame.
  animation.Evaluate(1.5f, 1.0f, [&](const std::string& bone, const csg::Transform& t) {
    last.push_back({bone, t});
  });
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].bone, "b");
  EXPECT_NEAR(-last[0].t.position.x, 30, 1e-4);
  std::vector<Pose> nan;
  animation.Evaluate(std::nanf(""), 1.0f, [&](const std::string& bone, const csg::Transform& t) {
    nan.push_back({bone, t});
  });
  EXPECT_NEAR(-nan.at(0).t.position.x, 0, 1e-4);
}

TEST(Animation, BadDocumentsAreRefused) {
  // A missing "type" is not what is refused here: the looping test converts a document without
  // one.
  const char* documents[] = {
      "{\"type\": \"animation\"}",
      "{\"frames\": []}",
      "{\"frames\": 3}",
      "{\"frames\": [{\"b\": {\"rot\": [1, 0, 0, 0]}}]}",
      "{\"frames\": [{\"b\": {\"pos\": [1, 2], \"rot\": [1, 0, 0, 0]}}]}",
      "{\"frames\": [{\"b\": {\"pos\": [1, 2, 3]}}]}",
      // Every frame must hold every bone, or poses would be read past the end.
      "{\"frames\": [{\"a\": {\"pos\": [0, 0, 0], \"rot\": [1, 0, 0, 0]}, \"b\": {\"pos\": [0, 0, "
      "0], "
      "\"rot\": [1, 0, 0, 0]}}, {\"a\": {\"pos\": [0, 0, 0], \"rot\": [1, 0, 0, 0]}}]}",
      // Bone names the name table cannot hold: it ends at an empty name.
      "{\"frames\": [{\"\": {\"pos\": [0, 0, 0], \"rot\": [1, 0, 0, 0]}}]}",
      "{\"frames\": [{\"a\\u0000b\": {\"pos\": [0, 0, 0], \"rot\": [1, 0, 0, 0]}}]}",
  };
  for (const char* document : documents) {
    EXPECT_THROW(Animation::JsonToBinary(Parse(document)), json::InvalidJson) << document;
  }
}

TEST(Animation, ValidityChecksTheWholeLayout) {
  const std::string good =
      Animation::JsonToBinary(Parse(AnimationText(2, Bone("a", 1) + ", " + Bone("b", 2))));
  const auto with = [&](size_t offset, uint32_t word) {
    std::string block = good;
    std::memcpy(block.data() + offset, &word, 4);
    return block;
  };
  std::string unterminated = good.substr(0, 48) + "abc";
  struct Case {
    const char* name;
    std::string block;
  };
  // In the good block the records start at byte 53 and fill 160 bytes. Three frames would need
  // 240, and a third bone would have no name before the table ends.
  const Case cases[] = {
      {"shorter than a header", good.substr(0, 47)},
      {"header size", with(0, 40)},
      {"version", with(4, 65537)},
      {"no frames", with(12, 0)},
      {"more frames than data", with(12, 3)},
      {"more bones than names", with(8, 3)},
      {"data offset", with(20, 100)},
      {"truncated records", good.substr(0, good.size() - 1)},
      {"name table without its end", unterminated},
  };
  EXPECT_TRUE(Animation(good, "x").IsValid());
  for (const Case& c : cases) {
    const Animation animation(c.block, "x");
    EXPECT_FALSE(animation.IsValid()) << c.name;
    // Posing an invalid block reads nothing.
    animation.MoveNodes(
        10, 1.0f, [&](const std::string&, const csg::Transform&) { ADD_FAILURE() << c.name; });
  }
}

TEST(Animation, PrintsItsName) {
  std::ostringstream text;
  text << Make(AnimationText(2, ""), "walk");
  EXPECT_EQ(text.str(), "[Animation walk]");
  // 49 bytes is the whole block of an animation without bones; the object itself is counted on
  // top.
  EXPECT_GE(Make(AnimationText(2, "")).GetMemorySize(), 49u + sizeof(Animation));
}

}  // namespace
}  // namespace veldrin::res
