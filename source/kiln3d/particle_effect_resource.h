#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "kiln3d/resource.h"

namespace Kiln3D {

// A value over a particle's life: its start lies between startMin and
// startMax, and at the end of the life it has become endRate times that.
struct ParticleChannel {
  float startMin = 0.0f;
  float startMax = 0.0f;
  float endRate = 0.0f;
};

namespace ParticleEffectResData {
constexpr int32_t ParticleElem = 800;
constexpr int32_t ChanMoveVelElem = 801;
constexpr int32_t ChanRotVelElem = 802;
constexpr int32_t ChanSizeElem = 803;
constexpr int32_t ChanColRElem = 804;
constexpr int32_t ChanColGElem = 805;
constexpr int32_t ChanColBElem = 806;
constexpr int32_t ChanColAElem = 807;
constexpr int32_t PartLifeMinF = 808;
constexpr int32_t PartLifeMaxF = 809;
constexpr int32_t ChanStartMinF = 810;
constexpr int32_t ChanStartMaxF = 811;
constexpr int32_t ChanEndRateF = 812;
constexpr int32_t ChanDragElem = 813;
}  // namespace ParticleEffectResData

// How the particles of an emitter change over their life, read from a
// "ParticleEffect" XML document.
class ParticleEffectResource : public Resource {
 public:
  static constexpr int32_t kType = 8;
  // In the order particles draw their start values.
  enum Channel { MoveVel, RotVel, Drag, Size, ColR, ColG, ColB, ColA, kChannels };

  ParticleEffectResource(const std::string& name, int32_t flags);

  static Resource* factoryFunc(const std::string& name, int32_t flags);

  void initDefault() override;
  void release() override {}
  // A failed load logs its reason and leaves every value 0.
  bool load(const char* data, int32_t size) override;
  int32_t getElemCount(int32_t elem) override;
  float getElemParamF(int32_t elem, int32_t elemIdx, int32_t param, int32_t compIdx) override;
  void setElemParamF(int32_t elem, int32_t elemIdx, int32_t param, int32_t compIdx,
                     float value) override;

  float lifeMin() const { return _lifeMin; }
  float lifeMax() const { return _lifeMax; }
  const ParticleChannel& channel(Channel which) const { return _channels[which]; }

 private:
  // The value an element and parameter name, or null.
  float* field(int32_t elem, int32_t elemIdx, int32_t param);

  float _lifeMin = 0.0f;
  float _lifeMax = 0.0f;
  std::array<ParticleChannel, kChannels> _channels{};
};

}  // namespace Kiln3D
