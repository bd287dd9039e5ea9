/*
 * Checks the key of the geometry caches: items are joined into one text of the form "name=value,",
 * and a 64-bit FNV-1a hash follows that text as items are added. Equality goes by the hash, so a
 * change in how a value prints also changes which keys match. The tests therefore pin the printed
 * form of the value types, the hash function itself and the agreement of the two.
 */
#include "game_engine/legacy_game_engine/geometry_key.h"

#include <gtest/gtest.h>

#include <limits>
#include <locale>
#include <sstream>
#include <string>

#include "csg/color.h"
#include "csg/point.h"

namespace veldrin::game_engine {
namespace {

uint64_t HashOfText(const std::string& text) { return Fnv1a64(text); }

TEST(GeometryKey, EmptyKeyHasTheOffsetBasis) {
  GeometryKey key;
  EXPECT_EQ(key.GetText(), "");
  EXPECT_EQ(key.GetHash(), 14695981039346656037ull);
}

TEST(GeometryKey, FnvMatchesPublishedValues) {
  // FNV-1a 64 test vectors.
  EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(Fnv1a64("foobar"), 0x85944171f73967e8ull);
}

TEST(GeometryKey, ValuesPrintAsTheStreamWritesThem) {
  GeometryKey key;
  key.Add("obj filename", "/mods/a.obj");
  key.Add("name", std::string("head"));
  key.Add("useSkeletonOrigin", true);
  key.Add("flat", false);
  key.Add("bone", -3);
  key.Add("count", 7u);
  // The largest 64-bit value would print differently if it passed through a signed or narrower
  // type.
  key.Add("matrix", uint64_t{18446744073709551615ull});
  key.Add("offset", int64_t{-9000000000});
  // Two lower-case hex digits per channel: 0x0C keeps its leading zero.
  key.Add("color", csg::Color3(0xAB, 0x0C, 0xFF));
  key.Add("origin", csg::Point3(1, -0.5, 2.126));
  EXPECT_EQ(key.GetText(),
            "obj filename=/mods/a.obj,name=head,useSkeletonOrigin=1,flat=0,bone=-3,count=7,"
            "matrix=18446744073709551615,offset=-9000000000,color=#ab0cff,"
            "origin=(1.00, -0.50, 2.13),");
}

// Rounding ties, signs, huge and odd values: the key writes a point as
// the point prints itself.
TEST(GeometryKey, APointsTextIsWhatThePointPrints) {
  const double kCases[] = {0.125,
                           0.005,
                           1.005,
                           2.675,
                           -0.001,
                           -0.0,
                           1e15 + 0.375,
                           -1e300,
                           1e-300,
                           0.995,
                           99.995,
                           1e308,
                           123.456,
                           -2.5e-3,
                           std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  for (const double x : kCases) {
    // Each case is tried as it is, negated and tripled; 1e308 times 3 overflows to infinity.
    const csg::Point3 point(x, -x, x * 3);
    std::ostringstream printed;
    // A new stream takes the global locale, which could bring another decimal separator into the
    // expected text.
    printed.imbue(std::locale::classic());
    printed << point;
    GeometryKey key;
    key.Add("p", point);
    EXPECT_EQ(key.GetText(), "p=" + printed.str() + ",") << x;
  }
}

TEST(GeometryKey, IncrementalHashEqualsHashOfTheWholeText) {
  GeometryKey key;
  for (int i = 0; i < 50; ++i) {
    key.Add("bone", i);
    key.Add("material", i % 2 ? "a" : "bb");
    ASSERT_EQ(key.GetHash(), HashOfText(key.GetText())) << "after " << i;
  }
}

TEST(GeometryKey, EqualityFollowsTheHash) {
  GeometryKey a, b, c;
  a.Add("x", 1);
  b.Add("x", 1);
  c.Add("x", 2);
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a != c);
  // Items are joined into one text: the split between them does not count.
  GeometryKey d, e;
  // Both keys read "a=1,b=2,", so a text value with commas in it can equal several items.
  d.Add("a", "1,b=2");
  e.Add("a", 1);
  e.Add("b", 2);
  EXPECT_EQ(d, e);
}

}  // namespace
}  // namespace veldrin::game_engine
