#include "core/value_curve.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/json/invalid_json.h"
#include "lib/json/node.h"

namespace veldrin::core {
namespace {

using Points = ValueCurve::Points;

json::Node ParseJson(const std::string& text) {
  json::Node node;
  std::string error;
  EXPECT_TRUE(json::Node::Parse(text, node, error)) << error;
  return node;
}

std::vector<float> Positions(const ValueCurve& curve) {
  std::vector<ValueCurve::Triple> triples;
  curve.GetPoints(triples);
  std::vector<float> xs;
  for (const auto& t : triples) xs.push_back(t[0]);
  return xs;
}

// Reads {"p": <json>} into a curve that starts as the constant -1.
std::unique_ptr<ValueCurve> ReadMember(const std::string& json) {
  auto curve = ValueCurve::MakeConstant(-1);
  ValueCurve::Read(ParseJson("{\"p\": " + json + "}"), "p", curve);
  return curve;
}

TEST(ValueCurve, ConstantIsTheSameEverywhere) {
  ValueCurve curve(5.0f);
  for (float x : {-3.0f, 0.0f, 0.5f, 1.0f, 100.0f}) {
    EXPECT_EQ(curve.Evaluate(x), 5.0f);
    EXPECT_EQ(curve.EvaluateRandom(x), 5.0f);
  }
  std::vector<ValueCurve::Triple> triples;
  EXPECT_EQ(curve.GetPoints(triples), 1u);
  EXPECT_EQ(triples[0], (ValueCurve::Triple{0, 5, 5}));
}

TEST(ValueCurve, RandomBetweenHoldsItsDrawUntilAssigned) {
  ValueCurve curve(3.0f, 1.0f);
  std::vector<ValueCurve::Triple> triples;
  curve.GetPoints(triples);
  EXPECT_EQ(triples.at(0), (ValueCurve::Triple{0, 1, 3}));
  const float held = curve.Evaluate(0);
  EXPECT_GE(held, 1.0f);
  EXPECT_LE(held, 3.0f);
  for (float x : {0.25f, 0.5f, 7.0f}) EXPECT_EQ(curve.Evaluate(x), held);

  bool varied = false, reassigned = false;
  for (int i = 0; i < 50; ++i) {
    const float fresh = curve.EvaluateRandom(0.5f);
    EXPECT_GE(fresh, 1.0f);
    EXPECT_LE(fresh, 3.0f);
    varied = varied || fresh != held;
    ValueCurve copy(0.0f);
    copy.Assign(curve);
    EXPECT_GE(copy.Evaluate(0.5f), 1.0f);
    EXPECT_LE(copy.Evaluate(0.5f), 3.0f);
    reassigned = reassigned || copy.Evaluate(0.5f) != held;
  }
  EXPECT_TRUE(varied);
  EXPECT_TRUE(reassigned);
}

TEST(ValueCurve, CurveInterpolatesBetweenItsPoints) {
  const auto curve = ReadMember(R"({"kind": "CURVE", "values": [[0, 0], [1, 10]]})");
  EXPECT_FLOAT_EQ(curve->Evaluate(0.5f), 5.0f);
  EXPECT_FLOAT_EQ(curve->Evaluate(0.0f), 0.0f);
  EXPECT_FLOAT_EQ(curve->Evaluate(1.0f), 10.0f);
  EXPECT_FLOAT_EQ(curve->Evaluate(3.0f), 10.0f);
  EXPECT_FLOAT_EQ(curve->Evaluate(-1.0f), 0.0f);  // before the first point: its y
}

TEST(ValueCurve, BeforeTheFirstPointOfOneListItsFirstValueHolds) {
  // The min list starts at 0.5: at position 0 it reads 2, not 0/0.
  ValueCurve curve(Points{{0.5f, 2.0f}, {1.0f, 2.0f}}, Points{{0.0f, 2.0f}, {1.0f, 2.0f}});
  EXPECT_EQ(curve.Evaluate(0.0f), 2.0f);
  EXPECT_EQ(curve.EvaluateRandom(0.0f), 2.0f);
}

TEST(ValueCurve, SamplePositionsMergeBothLists) {
  struct Case {
    const char* name;
    Points minPoints, maxPoints;
    std::vector<float> positions;
  };
  const Case cases[] = {
      {"equal ends merged", {{0, 0}, {1, 0}}, {{0, 10}, {0.5f, 10}, {1, 10}}, {0, 0.5f, 1}},
      {"longer list appended", {{0, 0}}, {{0, 1}, {2, 1}}, {0, 2}},
      {"interleaved",
       {{0, 0}, {0.3f, 1}, {0.9f, 1}},
       {{0.1f, 0}, {0.6f, 1}},
       {0, 0.1f, 0.3f, 0.6f, 0.9f}},
      {"empty lists are (0, 0)", {}, {{1, 4}}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Positions(ValueCurve(c.minPoints, c.maxPoints)), c.positions);
  }
  EXPECT_EQ(Positions(*ValueCurve::MakeCurve({{0, 1}, {0.2f, 3}, {0.7f, 2}})),
            (std::vector<float>{0, 0.2f, 0.7f}));
}

TEST(ValueCurve, TwoCurvesDrawBetweenThemAtEachSamplePosition) {
  const auto curve = ReadMember(
      R"({"kind": "RANDOM_BETWEEN_CURVES", "values": [[[0, 0], [1, 0]], [[0, 10], [0.5, 10], [1, 10]]]})");
  std::vector<ValueCurve::Triple> triples;
  ASSERT_EQ(curve->GetPoints(triples), 3u);
  EXPECT_EQ(triples[1], (ValueCurve::Triple{0.5f, 0, 10}));
  for (float x : {0.0f, 0.25f, 0.5f, 1.0f}) {
    EXPECT_GE(curve->Evaluate(x), 0.0f);
    EXPECT_LE(curve->Evaluate(x), 10.0f);
  }
}

TEST(ValueCurve, ReadBuildsEachKind) {
  struct Case {
    const char* json;
    float lo, hi;  // the curves at x = 0.5
  };
  const Case cases[] = {
      {R"({"kind": "CONSTANT", "values": [4.5]})", 4.5f, 4.5f},
      {R"({"kind": "CONSTANT", "values": []})", 0, 0},
      {R"({"kind": "CONSTANT", "values": ["text"]})", 0, 0},
      {R"({"kind": "RANDOM_BETWEEN", "values": [8, 2]})", 2, 8},
      {R"({"kind": "RANDOM_BETWEEN", "values": [3]})", 0, 3},
      {R"({"kind": "CURVE", "values": []})", 0, 0},
      {R"({"kind": "OTHER", "values": [[[0, 1], [1, 3]]]})", 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto curve = ReadMember(c.json);
    const float value = curve->EvaluateRandom(0.5f);
    EXPECT_GE(value, c.lo);
    EXPECT_LE(value, c.hi);
    if (c.lo == c.hi) {
      EXPECT_EQ(curve->Evaluate(0.5f), c.lo);
    }
  }
}

TEST(ValueCurve, IncompleteParametersLeaveTheCurveAlone) {
  for (const char* json : {R"({"kind": "CONSTANT"})", R"({"values": [3]})", R"({})"}) {
    SCOPED_TRACE(json);
    EXPECT_EQ(ReadMember(json)->Evaluate(0), -1.0f);
  }
  auto curve = ValueCurve::MakeConstant(-1);
  ValueCurve::Read(ParseJson(R"({"other": {"kind": "CONSTANT", "values": [3]}})"), "p", curve);
  EXPECT_EQ(curve->Evaluate(0), -1.0f);
}

TEST(ValueCurve, MalformedPointsThrowAndLeaveTheCurveAlone) {
  struct Case {
    const char* json;
    const char* message;  // empty: any InvalidJson
  };
  const Case cases[] = {
      {R"({"kind": "CURVE", "values": [[0.5]]})", "index 1 out-of-bounds."},
      {R"({"kind": "CURVE", "values": [[]]})", "index 1 out-of-bounds."},
      {R"({"kind": "CURVE", "values": [[0, 1], 7]})", ""},
      {R"({"kind": "CURVE", "values": 7})", ""},
      {R"({"kind": "CURVE", "values": [[0, "high"]]})", ""},
      {R"({"kind": "TWO", "values": [5, [[0, 1]]]})", ""},
      {R"({"kind": "TWO", "values": [{"a": 1}]})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto curve = ValueCurve::MakeConstant(-1);
    const ValueCurve* before = curve.get();
    try {
      ValueCurve::Read(ParseJson(std::string("{\"p\": ") + c.json + "}"), "p", curve);
      ADD_FAILURE() << "no exception";
    } catch (const json::InvalidJson& e) {
      if (*c.message) {
        EXPECT_STREQ(e.what(), c.message);
      }
    }
    EXPECT_EQ(curve.get(), before);
    EXPECT_EQ(curve->Evaluate(0), -1.0f);
  }
}

TEST(ValueCurve, ComponentReadersGiveOneCurvePerComponent) {
  std::unique_ptr<ValueCurve> r, g, b, a;
  ValueCurve::Read3(
      ParseJson(R"({"c": {"kind": "RANDOM_BETWEEN", "values": [[0, 0, 0], [1, 2, 3]]}})"), "c", r,
      g, b);
  const std::unique_ptr<ValueCurve>* three[] = {&r, &g, &b};
  for (int i = 0; i < 3; ++i) {
    std::vector<ValueCurve::Triple> triples;
    (*three[i])->GetPoints(triples);
    EXPECT_EQ(triples.at(0), (ValueCurve::Triple{0, 0, float(i + 1)}));
  }
  // Curve kinds are read as ranges too; CONSTANT gives one constant each.
  ValueCurve::Read4(ParseJson(R"({"c": {"kind": "CONSTANT", "values": [1, 2, 3]}})"), "c", r, g, b,
                    a);
  EXPECT_EQ(r->Evaluate(0), 1.0f);
  EXPECT_EQ(g->Evaluate(0), 2.0f);
  EXPECT_EQ(b->Evaluate(0), 3.0f);
  EXPECT_EQ(a->Evaluate(0), 0.0f);
  ValueCurve::Read4(ParseJson(R"({"c": {"kind": "CURVE", "values": [[4, 4], [5]]}})"), "c", r, g, b,
                    a);
  std::vector<ValueCurve::Triple> triples;
  r->GetPoints(triples);
  g->GetPoints(triples);
  b->GetPoints(triples);
  EXPECT_EQ(triples[0], (ValueCurve::Triple{0, 4, 5}));
  EXPECT_EQ(triples[1], (ValueCurve::Triple{0, 0, 4}));
  EXPECT_EQ(triples[2], (ValueCurve::Triple{0, 0, 0}));
}

}  // namespace
}  // namespace veldrin::core
