/*
 * Carries server calls to the simulation's reactor and holds restored entities beside the
 * authoring store. RecreateStores sets up the first store as well as later ones.
 */
#include "fuzz_client.h"

#include "dm/store.h"
#include "fuzz_support.h"
#include "lib/rpc/core_reactor.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "simulation/simulation.h"

namespace veldrin::fuzz {

SaveClient::SaveClient(simulation::Simulation& simulation) : simulation_(simulation) {
  RecreateStores();
}

// The entities go before their store.
SaveClient::~SaveClient() { kept_.clear(); }

rpc::ReactorDeferredPtr SaveClient::CallServer(const std::string& route, const json::Node& args) {
  // Kept as well as returned, so the latest answer can be read from outside; the next call
  // replaces it.
  lastServerAnswer =
      simulation_.GetCoreReactor()->Call(rpc::Function(nullptr, rpc::NextCallId(), route, args));
  return lastServerAnswer;
}

void SaveClient::RecreateStores() {
  // Entities first, then the old store, and only then a new one.
  kept_.clear();
  store_.reset();
  store_ = std::make_unique<dm::Store>(3, "authoring");
  om::RegisterObjectTypes(*store_);
}

void SaveClient::RestoreClientState(client::ClientStateObjects& objects) {
  ++restored;
  for (const auto& [id, entity] : objects.entities) {
    // A null entity counts as a fault too.
    if (!entity || entity->GetObjectId() != id) Fault("a restored entity under a wrong id");
    kept_.push_back(entity);
  }
}

}  // namespace veldrin::fuzz
