#include "client/effect_services.h"

#include "client/client.h"
#include "client/ui/authoring_entities.h"
#include "client/ui/client_ui.h"
#include "dm/store.h"
#include "lib/lua/script_host/script_host.h"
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
  // Items named by uri are the client's own authoring entities, made on the
  // script host's callback thread as scripts make them.
  services.createAuthoringEntity = [](const std::string& uri) -> std::shared_ptr<om::Entity> {
    Client* client = Client::GetInstance();
    if (!client || !client->GetUi() || !client->GetScriptHost()) return nullptr;
    return client->GetUi()->GetAuthoringEntities().CreateAuthoringEntity(
        client->GetScriptHost()->GetCallbackThread(), uri);
  };
  services.destroyAuthoringEntity = [](int32_t id) {
    Client* client = Client::GetInstance();
    if (!client || !client->GetUi() || !client->GetScriptHost()) return;
    client->GetUi()->GetAuthoringEntities().DestroyAuthoringEntity(
        client->GetScriptHost()->GetCallbackThread(), id);
  };
  services.fetchGameEntity = [](int32_t id) -> std::shared_ptr<om::Entity> {
    Client* client = Client::GetInstance();
    dm::Store* store = client ? client->GetStore() : nullptr;
    return store ? store->FetchObject<om::Entity>(id) : nullptr;
  };
  return services;
}

}  // namespace veldrin::client
