#pragma once

#include <array>
#include <memory>
#include <vector>

namespace veldrin::json {
class Node;
}

namespace veldrin::core {

struct CurvePoint {
  float x;
  float y;
};

// A quantity over a normalised x, possibly random: a lower and an upper
// piecewise-linear curve, and a table drawn once between them at every x of
// either. Evaluate reads that table, so its random choice holds until the
// curve is assigned again; EvaluateRandom draws afresh on every call.
class ValueCurve {
 public:
  using Points = std::vector<CurvePoint>;
  using Triple = std::array<float, 3>;  // x, lower curve, upper curve

  // An empty list counts as the single point (0, 0).
  ValueCurve(const Points& minPoints, const Points& maxPoints);
  explicit ValueCurve(float value);
  // Between the smaller and the larger of a and b.
  ValueCurve(float a, float b);

  // Takes the other's curves and draws a new table.
  void Assign(const ValueCurve& other);

  float Evaluate(float x) const;
  float EvaluateRandom(float x) const;
  // Appends one triple per sample position; returns their number.
  size_t GetPoints(std::vector<Triple>& out) const;

  static std::unique_ptr<ValueCurve> MakeConstant(float value);
  static std::unique_ptr<ValueCurve> MakeRandomBetween(float a, float b);
  static std::unique_ptr<ValueCurve> MakeCurve(const Points& points);
  static std::unique_ptr<ValueCurve> MakeRandomBetweenCurves(const Points& minPoints,
                                                             const Points& maxPoints);

  // Replace `curve` from the member `name` ({"kind": ..., "values": ...}).
  // A missing member, or one without "kind" or "values", leaves it as it is;
  // a malformed one throws json::InvalidJson and leaves it as well.
  static void Read(const json::Node& parent, const char* name, std::unique_ptr<ValueCurve>& curve);
  static void Read3(const json::Node& parent, const char* name, std::unique_ptr<ValueCurve>& c0,
                    std::unique_ptr<ValueCurve>& c1, std::unique_ptr<ValueCurve>& c2);
  static void Read4(const json::Node& parent, const char* name, std::unique_ptr<ValueCurve>& c0,
                    std::unique_ptr<ValueCurve>& c1, std::unique_ptr<ValueCurve>& c2,
                    std::unique_ptr<ValueCurve>& c3);

 private:
  static Points CopyPoints(const Points& points);
  static std::vector<float> MergePositions(const Points& minPoints, const Points& maxPoints);
  static float Interpolate(const Points& points, float x);
  static Points ReadPoints(const json::Node& node);
  void BuildTable();

  Points _maxPoints;
  Points _minPoints;
  std::vector<float> _samplePositions;
  Points _table;
};

}  // namespace veldrin::core
