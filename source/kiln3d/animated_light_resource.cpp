#include "kiln3d/animated_light_resource.h"

#include "kiln3d/engine_log.h"
#include "kiln3d/modules.h"
#include "lib/json/invalid_json.h"
#include "lib/json/node.h"

namespace Kiln3D {
namespace {

using veldrin::core::ValueCurve;
using veldrin::json::Node;

// A missing object reads as an empty one.
Node objectAt(const Node& doc, const char* key) {
  const Node* member = doc.FindMember(key);
  return member && member->GetType() == veldrin::json::JSON_NODE ? *member : Node();
}

// Absent: a constant of the start curve at 0.
void readOverLifetime(const Node& object, const char* key, const ValueCurve& start,
                      AnimatedLightResource::Curve& curve) {
  curve = ValueCurve::MakeConstant(start.Evaluate(0.0f));
  ValueCurve::Read(object, key, curve);
}

template <typename T>
T scalarOr(const Node& doc, const char* key, veldrin::json::NodeType type, const T& fallback) {
  const Node* member = doc.FindMember(key);
  return member && member->GetType() == type ? member->As<T>(fallback) : fallback;
}

}  // namespace

AnimatedLightResource::AnimatedLightResource(const std::string& name, int32_t flags)
    : Resource(kType, name, flags) {
  setDefaults();
}

// What "{}" reads: a red light of radius 20 for five looping seconds.
void AnimatedLightResource::setDefaults() {
  intensityStart = ValueCurve::MakeConstant(1.0f);
  intensityOverLifetime = ValueCurve::MakeConstant(1.0f);
  for (int i = 0; i < 3; ++i) {
    colorStart[i] = ValueCurve::MakeConstant(i == 0 ? 1.0f : 0.0f);
    colorOverLifetime[i] = ValueCurve::MakeConstant(i == 0 ? 1.0f : 0.0f);
  }
  radiusStart = ValueCurve::MakeConstant(20.0f);
  radiusOverLifetime = ValueCurve::MakeConstant(20.0f);
  innerRadiusStart = ValueCurve::MakeConstant(0.0f);
  innerRadiusOverLifetime = ValueCurve::MakeConstant(0.0f);
  duration = 5.0f;
  loops = true;
  importance = 1;
}

Resource* AnimatedLightResource::factoryFunc(const std::string& name, int32_t flags) {
  return new AnimatedLightResource(name, flags);
}

bool AnimatedLightResource::load(const char* data, int32_t size) {
  if (!Resource::load(data, size)) return false;
  try {
    Node doc;
    std::string error;
    if (!Node::Parse(std::string(data, static_cast<size_t>(size)), doc, error))
      Node::ParseFailed(error);

    const Node intensity = objectAt(doc, "intensity");
    ValueCurve::Read(intensity, "start", intensityStart);
    readOverLifetime(intensity, "over_lifetime", *intensityStart, intensityOverLifetime);

    const Node color = objectAt(doc, "color");
    ValueCurve::Read3(color, "start", colorStart[0], colorStart[1], colorStart[2]);
    const char* channels[3] = {"over_lifetime_r", "over_lifetime_g", "over_lifetime_b"};
    for (int i = 0; i < 3; ++i)
      readOverLifetime(color, channels[i], *colorStart[i], colorOverLifetime[i]);

    const Node radius = objectAt(doc, "radius");
    radiusStart = ValueCurve::MakeConstant(20.0f);
    ValueCurve::Read(radius, "start", radiusStart);
    readOverLifetime(radius, "over_lifetime", *radiusStart, radiusOverLifetime);

    const Node inner = objectAt(doc, "inner_radius");
    innerRadiusStart = ValueCurve::MakeConstant(0.0f);
    ValueCurve::Read(inner, "start", innerRadiusStart);
    readOverLifetime(inner, "over_lifetime", *innerRadiusStart, innerRadiusOverLifetime);

    importance = scalarOr<int32_t>(doc, "importance", veldrin::json::JSON_NUMBER, 1);
    loops = scalarOr<bool>(doc, "loops", veldrin::json::JSON_BOOL, true);
    duration = scalarOr<float>(doc, "duration", veldrin::json::JSON_NUMBER, 5.0f);
  } catch (const veldrin::json::InvalidJson& e) {
    // Loaded all the same, so the loader moves on; with the defaults.
    Modules::log().writeError("AnimatedLight resource '%s': %s", _name.c_str(), e.what());
    setDefaults();
    return false;
  }
  return true;
}

}  // namespace Kiln3D
