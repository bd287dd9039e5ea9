/*
 * Builds the parameter document of one cubemitter piece by piece and sends it whole to the render
 * node after a write. CubemitterNode owns the document; the sections it hands out hold it weakly
 * and find their place by a path of member names. Asking the node for particle or emission data
 * starts a new document, after which sections of the earlier one throw when used.
 */
#include "client/lua/cubemitter_node.h"

#include <stdexcept>

#include "game_engine/render_particle_system.h"

namespace veldrin::client {

CubemitterSection::CubemitterSection(std::shared_ptr<game_engine::RenderParticleSystem> node,
                                     std::weak_ptr<json::Node> document,
                                     std::vector<std::string> path)
    : node_(std::move(node)), document_(std::move(document)), path_(std::move(path)) {}

// Walks path_ from the root at each use: {"particle", "speed", "start"} takes three lookups. The
// returned shared pointer keeps the section pointer valid; a caller that drops it relies on the
// cubemitter still owning the document.
std::pair<std::shared_ptr<json::Node>, json::Node*> CubemitterSection::Find() const {
  std::shared_ptr<json::Node> document = document_.lock();
  if (!document) {
    throw std::logic_error("cubemitter section used after its cubemitter took a new document");
  }
  json::Node* section = document.get();
  for (const std::string& name : path_) {
    section = section->FindMemberToChange(name);
    // Only the sections' own members write the document, and never remove.
    if (!section) throw std::logic_error("cubemitter section " + name + " is missing");
  }
  return {std::move(document), section};
}

void CubemitterSection::AddMember(const std::string& key) const {
  json::Node* section = Find().second;
  if (section->FindMember(key)) return;
  json::Node member;
  member.SetName(key);
  section->AppendChild(std::move(member));
}

// For example, AsConstant(5) on the start of the particle's speed curve makes the document
// {"particle":{"speed":{"start":{"kind":"CONSTANT","values":[5]}}}}, and the node receives all of
// it.
void CubemitterSection::Write(
    std::initializer_list<std::pair<const char*, json::Node>> members) const {
  const auto [document, section] = Find();
  for (const auto& [key, value] : members) section->Set(key, value);
  if (node_) node_->SetParameters(*document);
}

CubemitterNode::CubemitterNode(std::shared_ptr<game_engine::RenderParticleSystem> node)
    : node_(std::move(node)) {}

// Sections handed out earlier hold their own reference to the node.
void CubemitterNode::Destroy() { node_.reset(); }

void CubemitterNode::Stop() {
  if (node_) node_->Stop();
}

void CubemitterNode::SetTransform(float tx, float ty, float tz, float rx, float ry, float rz,
                                  float sx, float sy, float sz) {
  if (node_) node_->SetTransform(tx, ty, tz, rx, ry, rz, sx, sy, sz);
}

template <typename Section>
std::shared_ptr<Section> CubemitterNode::NewDocument(const char* key) {
  // The old document goes with its last holder: its sections expire.
  document_ = std::make_shared<json::Node>();
  json::Node section;
  section.SetName(key);
  document_->AppendChild(std::move(section));
  return std::make_shared<Section>(node_, document_, std::vector<std::string>{key});
}

std::shared_ptr<CubemitterParticleData> CubemitterNode::GetParticleData() {
  return NewDocument<CubemitterParticleData>("particle");
}

std::shared_ptr<CubemitterEmissionData> CubemitterNode::GetEmissionData() {
  return NewDocument<CubemitterEmissionData>("emission");
}

}  // namespace veldrin::client
