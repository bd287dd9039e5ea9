/*
 * Turns the JSON text of a cube particle effect into curves, and flattens those evaluated over a
 * particle's life into one sample array. A load resets the data to defaults, lets the reader
 * overwrite what the text holds, then rebuilds the channel table and raises the load count. That
 * order matters: the table is a copy of the curves, so a change to a curve shows in it only after
 * buildChannelTable has run again.
 */
#include "kiln3d/cubemitter_resource.h"

#include "kiln3d/engine_log.h"
#include "kiln3d/modules.h"
#include "kiln3d/resource_manager.h"
#include "lib/json/invalid_json.h"
#include "lib/json/node.h"

namespace Kiln3D {
namespace {

using veldrin::core::ValueCurve;
using veldrin::json::Node;

// Null stands both for a missing key and for a value that is no object, so callers skip either
// case and keep the defaults.
const Node* objectAt(const Node& doc, const char* key) {
  const Node* member = doc.FindMember(key);
  return member && member->GetType() == veldrin::json::JSON_NODE ? member : nullptr;
}

// The curves have a single owner each, so a copy needs its own object. An absent curve stays
// absent, which keeps the colour fallback of buildChannelTable working in a clone.
CubemitterData::Curve copyOf(const CubemitterData::Curve& curve) {
  return curve ? std::make_unique<ValueCurve>(*curve) : nullptr;
}

}  // namespace

// Every curve gets a constant except colorOverLifetime, which stays null to mean "use the start
// colour". buildChannelTable calls the other curves without a null check and relies on these
// defaults.
CubemitterData::CubemitterData()
    : duration(10.0f),
      loops(true),
      emissionRate(ValueCurve::MakeConstant(5.0f)),
      emissionAngle(ValueCurve::MakeConstant(25.0f)),
      surface(Point),
      originHeight(0.0f),
      originWidth(0.0f),
      lifetimeStart(ValueCurve::MakeConstant(5.0f)),
      speedStart(ValueCurve::MakeConstant(5.0f)),
      speedOverLifetime(ValueCurve::MakeConstant(1.0f)),
      scaleStart(ValueCurve::MakeConstant(1.0f)),
      scaleOverLifetime(ValueCurve::MakeConstant(1.0f)) {
  const float color[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  for (int i = 0; i < 4; ++i) colorStart[i] = ValueCurve::MakeConstant(color[i]);
  for (int i = 0; i < 3; ++i) {
    rotationOverLifetime[i] = ValueCurve::MakeConstant(0.0f);
    velocityOverLifetime[i] = ValueCurve::MakeConstant(0.0f);
    accelerationOverLifetime[i] = ValueCurve::MakeConstant(0.0f);
  }
}

CubemitterResource::CubemitterResource(const std::string& name, int32_t flags)
    : Resource(kType, name, flags) {}

Resource* CubemitterResource::factoryFunc(const std::string& name, int32_t flags) {
  return new CubemitterResource(name, flags);
}

// Copies curve by curve because the data holds unique pointers. The copy has an empty name and its
// own load count, which starts at 0 whatever this resource has reached.
Resource* CubemitterResource::clone() {
  auto* copy = new CubemitterResource("", _flags);
  copy->setLoaded(isLoaded());
  CubemitterData& to = copy->_data;
  const CubemitterData& from = _data;
  to.duration = from.duration;
  to.loops = from.loops;
  to.surface = from.surface;
  to.originHeight = from.originHeight;
  to.originWidth = from.originWidth;
  to.emissionRate = copyOf(from.emissionRate);
  to.emissionAngle = copyOf(from.emissionAngle);
  to.lifetimeStart = copyOf(from.lifetimeStart);
  to.speedStart = copyOf(from.speedStart);
  to.speedOverLifetime = copyOf(from.speedOverLifetime);
  to.scaleStart = copyOf(from.scaleStart);
  to.scaleOverLifetime = copyOf(from.scaleOverLifetime);
  for (int i = 0; i < 4; ++i) {
    to.colorStart[i] = copyOf(from.colorStart[i]);
    to.colorOverLifetime[i] = copyOf(from.colorOverLifetime[i]);
  }
  for (int i = 0; i < 3; ++i) {
    to.rotationOverLifetime[i] = copyOf(from.rotationOverLifetime[i]);
    to.velocityOverLifetime[i] = copyOf(from.velocityOverLifetime[i]);
    to.accelerationOverLifetime[i] = copyOf(from.accelerationOverLifetime[i]);
  }
  copy->_materialName = _materialName;
  // Built from the copied curves, so it has to follow all of them.
  copy->buildChannelTable();
  return copy;
}

// Puts default curves in place of the old ones instead of leaving nulls. The channel table, the
// material name and the load count are not touched.
void CubemitterResource::release() { _data = CubemitterData(); }

void CubemitterResource::readCubemitterData(const Node& json, CubemitterData& data) {
  if (const Node* duration = json.FindMember("duration")) {
    // A value that is no number counts as 10 seconds. Zero, a negative number or NaN fails the
    // test below, and the duration already in data stays.
    const float value =
        duration->GetType() == veldrin::json::JSON_NUMBER ? duration->As<float>(10.0f) : 10.0f;
    // A loop of no length would divide by zero in every node.
    if (value > 0.0f)
      data.duration = value;
    else
      Modules::log().writeWarning("Cubemitter duration %g refused", static_cast<double>(value));
  }
  if (const Node* loops = json.FindMember("loops"))
    data.loops = loops->GetType() == veldrin::json::JSON_BOOL ? loops->As<bool>(true) : true;

  if (const Node* emission = objectAt(json, "emission")) {
    ValueCurve::Read(*emission, "rate", data.emissionRate);
    ValueCurve::Read(*emission, "angle", data.emissionAngle);
    if (const Node* origin = objectAt(*emission, "origin")) {
      if (const Node* surface = origin->FindMember("surface")) {
        // Any text other than "POINT" selects the rectangle. A value that is no text throws here,
        // and load catches it.
        data.surface = surface->As<std::string>() == "POINT" ? CubemitterData::Point
                                                             : CubemitterData::Rectangle;
        const Node* values = origin->FindMember("values");
        // The list is width first, then height: [4, 2] gives originWidth 4 and originHeight 2.
        // With one entry the height keeps its value, and a point ignores the list.
        if (data.surface == CubemitterData::Rectangle && values) {
          if (values->GetSize() > 0) data.originWidth = values->Get<float>(0u, 0.0f);
          if (values->GetSize() > 1) data.originHeight = values->Get<float>(1u, 0.0f);
        }
      }
    }
  }

  const Node* particle = objectAt(json, "particle");
  if (!particle) return;
  if (const Node* lifetime = objectAt(*particle, "lifetime"))
    ValueCurve::Read(*lifetime, "start", data.lifetimeStart);
  if (const Node* speed = objectAt(*particle, "speed")) {
    ValueCurve::Read(*speed, "start", data.speedStart);
    ValueCurve::Read(*speed, "over_lifetime", data.speedOverLifetime);
  }
  if (const Node* color = objectAt(*particle, "color")) {
    ValueCurve::Read4(*color, "start", data.colorStart[0], data.colorStart[1], data.colorStart[2],
                      data.colorStart[3]);
    const char* keys[4] = {"over_lifetime_r", "over_lifetime_g", "over_lifetime_b",
                           "over_lifetime_a"};
    // Each colour channel is read by itself, so an effect can animate alpha alone while red, green
    // and blue stay on their start curves.
    for (int i = 0; i < 4; ++i) ValueCurve::Read(*color, keys[i], data.colorOverLifetime[i]);
  }
  if (const Node* scale = objectAt(*particle, "scale")) {
    ValueCurve::Read(*scale, "start", data.scaleStart);
    ValueCurve::Read(*scale, "over_lifetime", data.scaleOverLifetime);
  }
  const char* axes[3] = {"over_lifetime_x", "over_lifetime_y", "over_lifetime_z"};
  const std::pair<const char*, CubemitterData::Curve*> vectors[3] = {
      {"rotation", data.rotationOverLifetime},
      {"velocity", data.velocityOverLifetime},
      {"acceleration", data.accelerationOverLifetime}};
  // Each pair points at the first of three curves, so the inner loop reads x, y and z straight
  // into data.
  for (const auto& vector : vectors) {
    if (const Node* object = objectAt(*particle, vector.first))
      for (int i = 0; i < 3; ++i) ValueCurve::Read(*object, axes[i], vector.second[i]);
  }
}

// The order of this list is the channel numbering: acceleration 0 to 2, velocity 3 to 5, colour 6
// to 9, scale 10, speed 11, rotation 12 to 14. Code that reads channels by number depends on it.
void CubemitterResource::buildChannelTable() {
  const CubemitterData& d = _data;
  const ValueCurve* curves[CubemitterChannelTable::kChannels] = {
      d.accelerationOverLifetime[0].get(),
      d.accelerationOverLifetime[1].get(),
      d.accelerationOverLifetime[2].get(),
      d.velocityOverLifetime[0].get(),
      d.velocityOverLifetime[1].get(),
      d.velocityOverLifetime[2].get(),
      d.colorOverLifetime[0] ? d.colorOverLifetime[0].get() : d.colorStart[0].get(),
      d.colorOverLifetime[1] ? d.colorOverLifetime[1].get() : d.colorStart[1].get(),
      d.colorOverLifetime[2] ? d.colorOverLifetime[2].get() : d.colorStart[2].get(),
      d.colorOverLifetime[3] ? d.colorOverLifetime[3].get() : d.colorStart[3].get(),
      d.scaleOverLifetime.get(),
      d.speedOverLifetime.get(),
      d.rotationOverLifetime[0].get(),
      d.rotationOverLifetime[1].get(),
      d.rotationOverLifetime[2].get()};
  // GetPoints appends, so old samples must go first or a rebuild would place the new ones behind
  // them.
  _table.samples.clear();
  for (int32_t c = 0; c < CubemitterChannelTable::kChannels; ++c) {
    // The start is taken before the append. If the first curve gives 2 samples and the second 1,
    // the entries are {0, 2} and {2, 1}, and the third channel starts at 2 + 1 = 3.
    const auto first = static_cast<int32_t>(_table.samples.size());
    const auto count = static_cast<int32_t>(curves[c]->GetPoints(_table.samples));
    _table.channels[static_cast<size_t>(c)] = {first, count};
  }
}

bool CubemitterResource::load(const char* data, int32_t size) {
  if (!Resource::load(data, size)) return false;
  Node doc;
  std::string error;
  try {
    if (!Node::Parse(std::string(data, static_cast<size_t>(size)), doc, error))
      Node::ParseFailed(error);
    // Starting from defaults keeps a reload from inheriting values of the previous text for keys
    // the new one leaves out.
    _data = CubemitterData();
    readCubemitterData(doc, _data);
  } catch (const veldrin::json::InvalidJson&) {
    // The reader has logged it; the load count tells nodes nothing changed.
    return false;
  }
  const Node* material = doc.FindMember("material");
  _materialName = material && material->GetType() == veldrin::json::JSON_STRING
                      ? material->As<std::string>()
                      : "materials/cubemitter.material.json";
  buildChannelTable();
  // Raised last, when data, material name and table all belong to the new text.
  ++_loadCount;
  return true;
}

}  // namespace Kiln3D
