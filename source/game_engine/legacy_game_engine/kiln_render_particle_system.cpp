/*
 * Adds a cubemitter resource, builds its node under the given parent and forwards stop and
 * parameter calls to the node handle that the base class keeps.
 */
#include "game_engine/legacy_game_engine/kiln_render_particle_system.h"

#include "core/log.h"
#include "game_engine/game_engine.h"
#include "game_engine/renderer.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_extension_api.h"
#include "kiln3d/k3d_node_api.h"

namespace veldrin::game_engine {
namespace {

constexpr int kCubemitterType = 14;
// NoCastShadow and NoRayQuery.
constexpr int kEffectFlags = 6;

}  // namespace

KilnRenderParticleSystem::KilnRenderParticleSystem(K3DNode parent, const char* resource) {
  const K3DRes cubemitter = k3dAddResource(kCubemitterType, resource, 0);
  if (cubemitter == 0) {
    LOG(game_engine, 1) << "failed to load cubemitter resource " << (resource ? resource : "");
    return;
  }
  // The resource pass runs before the node is created, so the emitter's description has been
  // through the loader when the node first refers to it.
  GameEngine::GetInstance()->GetRenderer()->LoadResources();
  const K3DNode node = k3dVeldrinAddCubemitterNode(parent, "cu", cubemitter);
  Attach(node);
  // A refused emitter has been reported once already.
  if (node != 0) k3dSetNodeFlags(node, kEffectFlags, true);
}

KilnRenderParticleSystem::~KilnRenderParticleSystem() { KilnRenderParticleSystem::Destroy(); }

void KilnRenderParticleSystem::Destroy() {
  // A destroyed system has nothing left to stop.
  if (GetNode() != 0) Stop();
  // Comes after Stop, which still needs the node handle.
  KilnRenderNode::Destroy();
}

void KilnRenderParticleSystem::Stop() { k3dStopCubemitter(GetNode()); }

// Needs an attached node: unlike Destroy, this method and Stop pass the handle on without testing
// it for 0.
void KilnRenderParticleSystem::SetParameters(const json::Node& parameters) {
  k3dSetCubemitterParam(GetNode(), parameters);
}

}  // namespace veldrin::game_engine
