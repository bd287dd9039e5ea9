/*
 * Reads a particle effect's lifetime range and its value channels from XML, and lets callers read
 * or change them by element and parameter number. load checks the root element first, then copies
 * attributes into _lifeMin, _lifeMax and _channels; a refused document sets them back to 0.
 * kChannelNames ties a channel's XML name, array index and element number together, so load and
 * the element calls agree on which channel is meant. The float getter and setter share field, and
 * what it does not recognise goes on to Resource.
 */
#include "kiln3d/particle_effect_resource.h"

#include <cctype>
#include <cstdlib>

#include "kiln3d/engine_log.h"
#include "kiln3d/modules.h"
#include "kiln3d/xml_document.h"

namespace Kiln3D {
namespace {

namespace D = ParticleEffectResData;

struct ChannelName {
  const char* name;
  ParticleEffectResource::Channel channel;
  int32_t elem;
};

// A new channel needs a row here as well as an enum value, or load and field cannot reach it.
// Element numbers do not follow the enum order (Drag is 813, Size 803), so they are looked up, not
// computed.
const ChannelName kChannelNames[] = {
    {"moveVel", ParticleEffectResource::MoveVel, D::ChanMoveVelElem},
    {"rotVel", ParticleEffectResource::RotVel, D::ChanRotVelElem},
    {"drag", ParticleEffectResource::Drag, D::ChanDragElem},
    {"size", ParticleEffectResource::Size, D::ChanSizeElem},
    {"colR", ParticleEffectResource::ColR, D::ChanColRElem},
    {"colG", ParticleEffectResource::ColG, D::ChanColGElem},
    {"colB", ParticleEffectResource::ColB, D::ChanColBElem},
    {"colA", ParticleEffectResource::ColA, D::ChanColAElem},
};

bool sameIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    // The casts matter: tolower is undefined for the negative values a plain char may hold.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  // Both texts must end together: "size" against "sizes" leaves the loop with a letter over and
  // does not match.
  return i == a.size() && !b[i];
}

const ChannelName* channelNamed(const std::string& name) {
  for (const ChannelName& entry : kChannelNames)
    if (sameIgnoringCase(name, entry.name)) return &entry;
  return nullptr;
}

// Decimal text; text that is no number reads as 0.
float number(const std::string& text) {
  return static_cast<float>(std::strtod(text.c_str(), nullptr));
}

}  // namespace

ParticleEffectResource::ParticleEffectResource(const std::string& name, int32_t flags)
    : Resource(kType, name, flags) {
  initDefault();
}

Resource* ParticleEffectResource::factoryFunc(const std::string& name, int32_t flags) {
  return new ParticleEffectResource(name, flags);
}

void ParticleEffectResource::initDefault() {
  _lifeMin = 0.0f;
  _lifeMax = 0.0f;
  _channels.fill(ParticleChannel());
}

bool ParticleEffectResource::load(const char* data, int32_t size) {
  if (!Resource::load(data, size)) return false;
  XmlDocument doc;
  doc.parse(data, size);
  const XmlNode root = doc.root();
  const char* error = nullptr;
  if (root.isNull())
    error = "XML parsing error";
  else if (root.name() != "ParticleEffect")
    error = "Not a particle effect resource file";
  else if (!root.hasAttribute("lifeMax"))
    error = "Missing ParticleConfig attribute 'lifeMax'";
  if (error) {
    release();
    initDefault();
    Modules::log().writeError("ParticleEffect resource '%s': %s", _name.c_str(), error);
    return false;
  }

  _lifeMin = number(root.attribute("lifeMin", "0"));
  _lifeMax = number(root.attribute("lifeMax", "0"));
  for (XmlNode child = root.firstChild("ChannelOverLife"); !child.isNull();
       child = child.nextSibling("ChannelOverLife")) {
    const ChannelName* named = channelNamed(child.attribute("channel", ""));
    // An entry with an unknown channel or no startMin is skipped without a log line, and the load
    // still succeeds.
    if (!named || !child.hasAttribute("startMin")) continue;
    ParticleChannel& channel = _channels[named->channel];
    const std::string startMin = child.attribute("startMin", "");
    channel.startMin = number(startMin);
    // Without startMax the range is a single value: startMin "2" alone gives 2 to 2, and the
    // default endRate of 1 holds it there. A later entry for the same channel overwrites an
    // earlier one.
    channel.startMax = number(child.attribute("startMax", startMin));
    channel.endRate = number(child.attribute("endRate", "1"));
  }
  return true;
}

float* ParticleEffectResource::field(int32_t elem, int32_t elemIdx, int32_t param) {
  // Index 0 is the one valid index. The pointer returned leads into this object's own members, so
  // a write through it changes the effect.
  if (elemIdx != 0) return nullptr;
  if (elem == D::ParticleElem) {
    if (param == D::PartLifeMinF) return &_lifeMin;
    if (param == D::PartLifeMaxF) return &_lifeMax;
    return nullptr;
  }
  for (const ChannelName& entry : kChannelNames) {
    if (entry.elem != elem) continue;
    ParticleChannel& channel = _channels[entry.channel];
    if (param == D::ChanStartMinF) return &channel.startMin;
    if (param == D::ChanStartMaxF) return &channel.startMax;
    if (param == D::ChanEndRateF) return &channel.endRate;
    return nullptr;
  }
  return nullptr;
}

int32_t ParticleEffectResource::getElemCount(int32_t elem) {
  if (elem == D::ParticleElem) return 1;
  for (const ChannelName& entry : kChannelNames)
    if (entry.elem == elem) return 1;
  return Resource::getElemCount(elem);
}

float ParticleEffectResource::getElemParamF(int32_t elem, int32_t elemIdx, int32_t param,
                                            int32_t compIdx) {
  if (const float* value = field(elem, elemIdx, param)) return *value;
  return Resource::getElemParamF(elem, elemIdx, param, compIdx);
}

void ParticleEffectResource::setElemParamF(int32_t elem, int32_t elemIdx, int32_t param,
                                           int32_t compIdx, float value) {
  if (float* target = field(elem, elemIdx, param)) {
    *target = value;
    return;
  }
  Resource::setElemParamF(elem, elemIdx, param, compIdx, value);
}

}  // namespace Kiln3D
