#include "client/effect_services.h"

#include "client/client.h"
#include "dm/store.h"
#include "om/components/effect.h"
#include "om/entity.h"

namespace veldrin::client {

ClientEffectServices MakeClientEffectServices() {
  ClientEffectServices services;
  services.allocateEffect = []() -> std::shared_ptr<om::Effect> {
    Client* client = Client::GetInstance();
    dm::Store* store = client ? client->GetAuthoringStore() : nullptr;
    return store ? store->AllocObject<om::Effect>() : nullptr;
  };
  services.now = [] {
    Client* client = Client::GetInstance();
    return client ? client->GetGameTime() : 0;
  };
  services.fetchGameEntity = [](int32_t id) -> std::shared_ptr<om::Entity> {
    Client* client = Client::GetInstance();
    dm::Store* store = client ? client->GetStore() : nullptr;
    return store ? store->FetchObject<om::Entity>(id) : nullptr;
  };
  return services;
}

}  // namespace veldrin::client
