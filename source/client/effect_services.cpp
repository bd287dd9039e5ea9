#include "client/effect_services.h"

#include <utility>

#include "client/core/authoring_entities.h"
#include "client/core/game_services.h"
#include "client/core/game_stores.h"
#include "client/lua/client_parts.h"
#include "client/ui/client_ui.h"
#include "dm/store.h"
#include "lib/lua/script_host/script_host.h"
#include "om/components/effect.h"
#include "om/entity.h"

namespace veldrin::client {
namespace {

using Parts = std::weak_ptr<const ClientParts>;

// The authoring entities and the thread that makes them, while the client
// has a user interface and a game.
template <typename F>
void WithAuthoringEntities(const Parts& weak, F&& act) {
  const std::shared_ptr<const ClientParts> parts = weak.lock();
  ClientUi* ui = parts ? parts->ui() : nullptr;
  lua::ScriptHost* host = parts ? parts->stores.GetScriptHost() : nullptr;
  if (ui && host) act(ui->GetAuthoringEntities(), host->GetCallbackThread());
}

}  // namespace

ClientEffectServices MakeClientEffectServices(Parts parts) {
  ClientEffectServices services;
  services.allocateEffect = [parts]() -> std::shared_ptr<om::Effect> {
    const std::shared_ptr<const ClientParts> live = parts.lock();
    dm::Store* store = live ? live->stores.GetAuthoringStore() : nullptr;
    return store ? store->AllocObject<om::Effect>() : nullptr;
  };
  services.now = [parts] {
    const std::shared_ptr<const ClientParts> live = parts.lock();
    return live ? live->services.GetGameTime() : 0;
  };
  // Items named by uri are the client's own authoring entities, made on the
  // script host's callback thread as scripts make them.
  services.createAuthoringEntity = [parts](const std::string& uri) {
    std::shared_ptr<om::Entity> entity;
    WithAuthoringEntities(parts, [&](AuthoringEntities& entities, lua_State* thread) {
      entity = entities.CreateAuthoringEntity(thread, uri);
    });
    return entity;
  };
  services.destroyAuthoringEntity = [parts](int32_t id) {
    WithAuthoringEntities(parts, [id](AuthoringEntities& entities, lua_State* thread) {
      entities.DestroyAuthoringEntity(thread, id);
    });
  };
  services.fetchGameEntity = [parts](int32_t id) -> std::shared_ptr<om::Entity> {
    const std::shared_ptr<const ClientParts> live = parts.lock();
    dm::Store* store = live ? live->stores.GetStore() : nullptr;
    return store ? store->FetchObject<om::Entity>(id) : nullptr;
  };
  return services;
}

}  // namespace veldrin::client
