/*
 * Checks how points, boxes, regions, quaternions, rays, transforms and colours are written to JSON
 * and read back, down to the exact text and error messages. Small helpers parse a text, write a
 * single value and turn a failed read into a string. Two kinds of failure are kept apart
 * throughout: InvalidJson, which a read with a default absorbs, and invalid_argument, which it
 * lets through.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "csg/json.h"

namespace veldrin::csg {
namespace {

using json::Node;
using I3 = Point<int, 3>;
using P3 = Point<double, 3>;
using R3i = Region<int, 3>;
using R2 = Region<double, 2>;
using Line1i = Cube<int, 1>;

// A syntax error marks the test as failed but does not stop it; the caller goes on with the node
// as it is.
Node Parse(const std::string& text) {
  Node node;
  std::string error;
  EXPECT_TRUE(Node::Parse(text, node, error)) << error;
  return node;
}

template <typename T>
std::string Text(const T& value) {
  Node wrapper;
  wrapper.Set("v", value);
  const std::string text = wrapper.Write();
  // For an empty region the wrapper is {"v":[]}, 8 characters: skipping 5 and dropping the last
  // brace leaves the 2 of []. This relies on output without spaces.
  return text.substr(5, text.size() - 6);  // without {"v": and }
}

template <typename T>
std::string Failure(const std::string& text) {
  // The prefix records which type was thrown; an exception of another type passes through and
  // fails the test.
  try {
    Parse(text).As<T>();
  } catch (const json::InvalidJson& e) {
    return std::string("InvalidJson: ") + e.what();
  } catch (const std::invalid_argument& e) {
    return std::string("invalid_argument: ") + e.what();
  }
  return "no failure";
}

TEST(GeometryJson, Points) {
  EXPECT_EQ(Text(I3(1, 2, 3)), R"({"x":1,"y":2,"z":3})");
  EXPECT_EQ(Text(Point<int, 1>(1)), R"({"x":1})");
  EXPECT_EQ(Text(Point<double, 2>(1.5, -2)), R"({"x":1.5,"y":-2})");
  EXPECT_EQ(Parse(R"({"x": 1, "y": 2, "z": 3, "w": 4})").As<I3>(), I3(1, 2, 3));
  EXPECT_EQ(Parse(R"({"x": 1.5, "y": 0, "z": 0})").As<P3>(), P3(1.5, 0, 0));
  EXPECT_EQ(Failure<I3>(R"({"x": 1, "y": 2})"), "invalid_argument: malformated Point in json");
  EXPECT_EQ(Failure<I3>(R"({"x": 1.5, "y": 0, "z": 0})").substr(0, 12), "InvalidJson:");
  EXPECT_EQ(Failure<I3>("[1, 2, 3]").substr(0, 12), "InvalidJson:");
}

TEST(GeometryJson, DefaultReadsCatchOnlyInvalidJson) {
  const Node doc = Parse(R"({"a": {"x": 1, "y": "two", "z": 3}, "b": {"x": 1}})");
  EXPECT_EQ(doc.Get<P3>("missing", P3(7, 7, 7)), P3(7, 7, 7));
  // The string in y raises InvalidJson, so the default comes back, whereas the missing y of b
  // below raises invalid_argument.
  EXPECT_EQ(doc.Get<P3>("a", P3(7, 7, 7)), P3(7, 7, 7));
  EXPECT_THROW(doc.Get<P3>("b", P3(7, 7, 7)), std::invalid_argument);
  Node out;
  out.Set("a.b", I3(1, 2, 3));
  EXPECT_EQ(out.Write(), R"({"a":{"b":{"x":1,"y":2,"z":3}}})");
}

TEST(GeometryJson, Boxes) {
  using Box = Cube<int, 3>;
  EXPECT_EQ(Text(Box(I3(0, 0, 0), I3(1, 1, 1), 0)),
            R"({"min":{"x":0,"y":0,"z":0},"max":{"x":1,"y":1,"z":1}})");
  // Up to the end of the second corner the text takes 7 + 19 + 7 + 19 = 52 characters, so the tag
  // is what remains. A tag of 0, as above, is not written.
  EXPECT_EQ(Text(Box(I3(0, 0, 0), I3(1, 1, 1), -4)).substr(52), R"(,"tag":-4})");
  const std::string corners = R"("min": {"x": 0, "y": 0, "z": 0}, "max": {"x": 2, "y": 1, "z": 1})";
  EXPECT_EQ(Parse("{" + corners + R"(, "tag": 7})").As<Box>().tag, 7);
  // A tag that is a string or a fraction reads as 0 and does not fail the box.
  EXPECT_EQ(Parse("{" + corners + R"(, "tag": "7"})").As<Box>().tag, 0);
  EXPECT_EQ(Parse("{" + corners + R"(, "tag": 1.5})").As<Box>().tag, 0);
  EXPECT_EQ(Parse("{" + corners + "}").As<Box>(), Box(I3(0, 0, 0), I3(2, 1, 1), 0));
  // The alias keeps the comma of Cube<int, 1> out of the macro call, where it would split the
  // arguments.
  EXPECT_EQ(Failure<Line1i>(R"({"min": {"x": 0}})"), "InvalidJson: Error getting path 'max'.");
}

TEST(GeometryJson, Regions) {
  using Box = Cube<int, 3>;
  EXPECT_EQ(Text(R3i()), "[]");
  EXPECT_TRUE(Parse("[]").As<R3i>().IsEmpty());
  const std::string unit0 =
      R"({"min": {"x": 0, "y": 0, "z": 0}, "max": {"x": 1, "y": 1, "z": 1}, "tag": 3})";
  const std::string unit1 =
      R"({"min": {"x": 1, "y": 0, "z": 0}, "max": {"x": 2, "y": 1, "z": 1}, "tag": T})";
  // Puts the given tag in place of the T. With 3 the two unit boxes merge into one of length 2;
  // with 4 they stay apart.
  auto withTag = [&](const char* tag) {
    std::string second = unit1;
    second.replace(second.find('T'), 1, tag);
    return Parse("[" + unit0 + "," + second + "]").As<R3i>();
  };
  const Region<int, 3> merged = withTag("3");
  ASSERT_EQ(merged.GetContents().size(), 1u);
  EXPECT_EQ(merged.GetContents()[0], Box(I3(0, 0, 0), I3(2, 1, 1), 3));
  EXPECT_EQ(withTag("4").GetContents().size(), 2u);
  Region<double, 2> real(Cube<double, 2>(Point<double, 2>(0, 0), Point<double, 2>(0.5, 1), 2));
  EXPECT_EQ(Parse(Text(real)).As<R2>().GetContents()[0].max.x, 0.5);
}

TEST(GeometryJson, QuaternionsRaysAndTransforms) {
  EXPECT_EQ(Text(Quaternion(1, 0.1, 0, 0)), R"({"w":1,"x":0.1,"y":0,"z":0})");
  // The text shows 0.1, but the value read back has float precision, about 0.10000000149.
  EXPECT_EQ(Parse(Text(Quaternion(1, 0.1, 0, 0))).As<Quaternion>().x, double(0.1f));
  EXPECT_EQ(Failure<Quaternion>(R"({"w": 1, "x": 0, "y": 0})"),
            "invalid_argument: malformated Quaternion in json");

  const Ray3 ray =
      Parse(R"({"origin": {"x": 0, "y": 0, "z": 0}, "direction": {"x": 0, "y": 0, "z": 5}})")
          .As<Ray3>();
  EXPECT_EQ(ray.direction, P3(0, 0, 5));
  // A direction read from text keeps its length, 5 above, while this ray is written with a unit
  // one: (0, 2, 0) becomes (0, 1, 0).
  EXPECT_EQ(Text(Ray3(P3(1, 2, 3), P3(0, 2, 0))),
            R"({"origin":{"x":1,"y":2,"z":3},"direction":{"x":0,"y":1,"z":0}})");
  EXPECT_EQ(Failure<Ray3>(R"({"origin": {"x": 0, "y": 0, "z": 0}})"),
            "InvalidJson: Error getting path 'direction'.");

  Transform t(P3(1, 2, 3), Quaternion(0.5, 0.5, 0.5, 0.5));
  t.scale = P3(2, 2, 2);
  const std::string text = Text(t);
  EXPECT_EQ(text,
            R"({"position":{"x":1,"y":2,"z":3},"orientation":{"w":0.5,"x":0.5,"y":0.5,"z":0.5}})");
  const Transform back = Parse(text).As<Transform>();
  // Scale is not part of the text, so the 2 set above comes back as 1.
  EXPECT_EQ(back.scale, P3(1, 1, 1));
  EXPECT_EQ(back.orientation, t.orientation);
}

TEST(GeometryJson, Colours) {
  EXPECT_EQ(Text(Color3(255, 0, 0)), R"("#FF0000")");
  EXPECT_EQ(Text(Color4(1, 2, 3, 4)), R"("#01020304")");
  EXPECT_EQ(Parse(R"({"c": "#00ff00"})").Get<Color4>("c"), Color4(0, 255, 0, 255));
  // Five digits do not make a colour and give opaque black; eight digits read as Color3 lose the
  // last pair.
  EXPECT_EQ(Parse(R"({"c": "#12345"})").Get<Color4>("c"), Color4(0, 0, 0, 255));
  EXPECT_EQ(Parse(R"({"c": "#11223344"})").Get<Color3>("c"), Color3(0x11, 0x22, 0x33));
  try {
    Parse(R"({"c": 5})").Get<Color3>("c");
    // Without this line a read that did not throw would pass unnoticed.
    ADD_FAILURE() << "no exception";
  } catch (const json::InvalidJson& e) {
    EXPECT_STREQ(e.what(), "expected string value for node");
  }
}

}  // namespace
}  // namespace veldrin::csg
