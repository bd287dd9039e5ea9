#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/json/node.h"

namespace veldrin::game_engine {
class RenderParticleSystem;
}

namespace veldrin::client {

// One object section of a cubemitter's parameter document, named by the
// member names from the document's root (each the first of its name). It
// holds the document weakly: once the cubemitter replaces its document, or
// is gone, the section refuses to be used.
class CubemitterSection {
 public:
  CubemitterSection(std::shared_ptr<game_engine::RenderParticleSystem> node,
                    std::weak_ptr<json::Node> document, std::vector<std::string> path);

 protected:
  // The section for the member `key` of this one, added as an empty object
  // unless this section already has one of that name.
  template <typename Section>
  std::shared_ptr<Section> Open(const std::string& key) const {
    std::vector<std::string> path = path_;
    path.push_back(key);
    AddMember(key);
    return std::make_shared<Section>(node_, document_, std::move(path));
  }
  // Sets the members (each replacing an earlier one of its name), then
  // hands the whole document to the render node.
  void Write(std::initializer_list<std::pair<const char*, json::Node>> members) const;

 private:
  void AddMember(const std::string& key) const;
  // The document and this section in it; throws when the document is no
  // longer the cubemitter's.
  std::pair<std::shared_ptr<json::Node>, json::Node*> Find() const;

  std::shared_ptr<game_engine::RenderParticleSystem> node_;
  std::weak_ptr<json::Node> document_;
  std::vector<std::string> path_;
};

// A value section ("rate", "angle", "origin", "start", "over_lifetime_z").
template <typename T>
class CubemitterData : public CubemitterSection {
 public:
  using CubemitterSection::CubemitterSection;

  void AsConstant(T value) {
    Write({{"kind", json::Encode<std::string>("CONSTANT")}, {"values", Values({value})}});
  }
  void AsRectangle(T width, T depth) {
    Write(
        {{"surface", json::Encode<std::string>("RECTANGLE")}, {"values", Values({width, depth})}});
  }

 private:
  static json::Node Values(std::initializer_list<T> values) {
    json::Node array(json::JSON_ARRAY);
    for (T value : values) array.Add<T>(value);
    return array;
  }
};

// A curve section of the particle ("speed", "velocity").
template <typename T>
class CubemitterDataCurve : public CubemitterSection {
 public:
  using CubemitterSection::CubemitterSection;

  std::shared_ptr<CubemitterData<T>> SetStart() const { return Open<CubemitterData<T>>("start"); }
  std::shared_ptr<CubemitterData<T>> SetLifetimeZ() const {
    return Open<CubemitterData<T>>("over_lifetime_z");
  }
};

class CubemitterParticleData : public CubemitterSection {
 public:
  using CubemitterSection::CubemitterSection;

  std::shared_ptr<CubemitterDataCurve<float>> GetSpeedCurve() const {
    return Open<CubemitterDataCurve<float>>("speed");
  }
  std::shared_ptr<CubemitterDataCurve<float>> GetVelocityCurve() const {
    return Open<CubemitterDataCurve<float>>("velocity");
  }
};

class CubemitterEmissionData : public CubemitterSection {
 public:
  using CubemitterSection::CubemitterSection;

  std::shared_ptr<CubemitterData<float>> SetRate() const {
    return Open<CubemitterData<float>>("rate");
  }
  std::shared_ptr<CubemitterData<float>> SetAngle() const {
    return Open<CubemitterData<float>>("angle");
  }
  std::shared_ptr<CubemitterData<float>> SetOrigin() const {
    return Open<CubemitterData<float>>("origin");
  }
};

// A cubemitter that scripts change piece by piece: its render node and the
// parameter document the sections write. The engine keeps what earlier
// documents set, so a new document only adds to the effect.
class CubemitterNode {
 public:
  explicit CubemitterNode(std::shared_ptr<game_engine::RenderParticleSystem> node);

  // Drops the render node; the other members then leave the engine alone.
  void Destroy();
  void Stop();
  void SetTransform(float tx, float ty, float tz, float rx, float ry, float rz, float sx, float sy,
                    float sz);
  // Each replaces the document by one holding only its section.
  std::shared_ptr<CubemitterParticleData> GetParticleData();
  std::shared_ptr<CubemitterEmissionData> GetEmissionData();

  const json::Node& GetDocument() const { return *document_; }
  const std::shared_ptr<game_engine::RenderParticleSystem>& GetRenderNode() const { return node_; }

 private:
  template <typename Section>
  std::shared_ptr<Section> NewDocument(const char* key);

  std::shared_ptr<game_engine::RenderParticleSystem> node_;
  std::shared_ptr<json::Node> document_ = std::make_shared<json::Node>();
};

}  // namespace veldrin::client
