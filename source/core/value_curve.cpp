#include "core/value_curve.h"

#include <string>

#include "core/c_rand.h"
#include "lib/json/node.h"

namespace veldrin::core {
namespace {

float Between(float lo, float hi) {
  return (static_cast<float>(CRand()) / static_cast<float>(kCRandMax)) * (hi - lo) + lo;
}

// The parameter object at `name`, with both "kind" and "values"; false when
// the curves are to stay as they are.
bool FindCurveNode(const json::Node& parent, const char* name, json::Node& node) {
  if (parent.FindPath(name) == parent.end()) return false;
  node = parent.Get<json::Node>(name, json::Node());
  return node.FindPath("values") != node.end() && node.FindPath("kind") != node.end();
}

}  // namespace

ValueCurve::ValueCurve(const Points& minPoints, const Points& maxPoints)
    : _maxPoints(CopyPoints(maxPoints)), _minPoints(CopyPoints(minPoints)) {
  _samplePositions = MergePositions(_minPoints, _maxPoints);
  BuildTable();
}

ValueCurve::ValueCurve(float value) : ValueCurve(Points{{0, value}}, Points{{0, value}}) {}

ValueCurve::ValueCurve(float a, float b)
    : ValueCurve(Points{{0, a < b ? a : b}}, Points{{0, a < b ? b : a}}) {}

void ValueCurve::Assign(const ValueCurve& other) {
  _maxPoints = other._maxPoints;
  _minPoints = other._minPoints;
  _samplePositions = other._samplePositions;
  BuildTable();
}

float ValueCurve::Evaluate(float x) const { return Interpolate(_table, x); }

float ValueCurve::EvaluateRandom(float x) const {
  const float lo = Interpolate(_minPoints, x);
  const float hi = Interpolate(_maxPoints, x);
  return Between(lo, hi);
}

size_t ValueCurve::GetPoints(std::vector<Triple>& out) const {
  for (float x : _samplePositions)
    out.push_back({x, Interpolate(_minPoints, x), Interpolate(_maxPoints, x)});
  return _samplePositions.size();
}

std::unique_ptr<ValueCurve> ValueCurve::MakeConstant(float value) {
  return std::make_unique<ValueCurve>(value);
}

std::unique_ptr<ValueCurve> ValueCurve::MakeRandomBetween(float a, float b) {
  return std::make_unique<ValueCurve>(a, b);
}

std::unique_ptr<ValueCurve> ValueCurve::MakeCurve(const Points& points) {
  return std::make_unique<ValueCurve>(points, points);
}

std::unique_ptr<ValueCurve> ValueCurve::MakeRandomBetweenCurves(const Points& minPoints,
                                                                const Points& maxPoints) {
  return std::make_unique<ValueCurve>(minPoints, maxPoints);
}

void ValueCurve::Read(const json::Node& parent, const char* name,
                      std::unique_ptr<ValueCurve>& curve) {
  json::Node node;
  if (!FindCurveNode(parent, name, node)) return;
  const json::Node values = node.Get<json::Node>("values", json::Node());
  const std::string kind = node.Get<std::string>("kind", "");
  if (kind == "CONSTANT") {
    curve = MakeConstant(values.Get<float>(0, 0.0f));
  } else if (kind == "RANDOM_BETWEEN") {
    curve = MakeRandomBetween(values.Get<float>(0, 0.0f), values.Get<float>(1, 0.0f));
  } else if (kind == "CURVE") {
    curve = MakeCurve(ReadPoints(values));
  } else {
    Points minPoints = ReadPoints(values.Get<json::Node>(0, json::Node()));
    Points maxPoints = ReadPoints(values.Get<json::Node>(1, json::Node()));
    curve = MakeRandomBetweenCurves(minPoints, maxPoints);
  }
}

namespace {

// Per-component constants, or per-component ranges between values[0] and values[1].
template <size_t N>
void ReadComponents(const json::Node& parent, const char* name,
                    std::unique_ptr<ValueCurve>* (&curves)[N]) {
  json::Node node;
  if (!FindCurveNode(parent, name, node)) return;
  const json::Node values = node.Get<json::Node>("values", json::Node());
  const std::string kind = node.Get<std::string>("kind", "");
  std::unique_ptr<ValueCurve> read[N];
  if (kind == "CONSTANT") {
    for (size_t i = 0; i < N; ++i)
      read[i] = ValueCurve::MakeConstant(values.Get<float>(static_cast<unsigned>(i), 0.0f));
  } else {
    const json::Node low = values.Get<json::Node>(0, json::Node());
    const json::Node high = values.Get<json::Node>(1, json::Node());
    for (size_t i = 0; i < N; ++i) {
      const unsigned index = static_cast<unsigned>(i);
      read[i] =
          ValueCurve::MakeRandomBetween(low.Get<float>(index, 0.0f), high.Get<float>(index, 0.0f));
    }
  }
  for (size_t i = 0; i < N; ++i) *curves[i] = std::move(read[i]);
}

}  // namespace

void ValueCurve::Read3(const json::Node& parent, const char* name, std::unique_ptr<ValueCurve>& c0,
                       std::unique_ptr<ValueCurve>& c1, std::unique_ptr<ValueCurve>& c2) {
  std::unique_ptr<ValueCurve>* curves[3] = {&c0, &c1, &c2};
  ReadComponents(parent, name, curves);
}

void ValueCurve::Read4(const json::Node& parent, const char* name, std::unique_ptr<ValueCurve>& c0,
                       std::unique_ptr<ValueCurve>& c1, std::unique_ptr<ValueCurve>& c2,
                       std::unique_ptr<ValueCurve>& c3) {
  std::unique_ptr<ValueCurve>* curves[4] = {&c0, &c1, &c2, &c3};
  ReadComponents(parent, name, curves);
}

ValueCurve::Points ValueCurve::CopyPoints(const Points& points) {
  return points.empty() ? Points{{0, 0}} : points;
}

std::vector<float> ValueCurve::MergePositions(const Points& minPoints, const Points& maxPoints) {
  std::vector<float> positions;
  size_t i = 0, j = 0;
  while (i < minPoints.size() && j < maxPoints.size()) {
    const float a = minPoints[i].x, b = maxPoints[j].x;
    if (a < b) {
      positions.push_back(a);
      ++i;
    } else if (b < a) {
      positions.push_back(b);
      ++j;
    } else {
      positions.push_back(a);
      ++i;
      ++j;
    }
  }
  for (; i < minPoints.size(); ++i) positions.push_back(minPoints[i].x);
  for (; j < maxPoints.size(); ++j) positions.push_back(maxPoints[j].x);
  return positions;
}

float ValueCurve::Interpolate(const Points& points, float x) {
  // Before the first point there is no segment to interpolate: its y holds.
  if (points.front().x > x) return points.front().y;
  const CurvePoint* prev = &points.front();
  for (const CurvePoint& p : points) {
    if (p.x > x) {
      const float t = (x - prev->x) / (p.x - prev->x);
      return (1 - t) * prev->y + t * p.y;
    }
    prev = &p;
  }
  return points.back().y;
}

ValueCurve::Points ValueCurve::ReadPoints(const json::Node& node) {
  Points points;
  for (const json::Node& child : node) {
    const float y = child.Get<float>(1);
    const float x = child.Get<float>(0);
    points.push_back({x, y});
  }
  return points;
}

void ValueCurve::BuildTable() {
  _table.clear();
  for (float x : _samplePositions)
    _table.push_back({x, Between(Interpolate(_minPoints, x), Interpolate(_maxPoints, x))});
}

}  // namespace veldrin::core
