/*
 * Builds an entity from its JSON template, serves its components to Lua and takes the entity down
 * again. InitEntity stores the uri, and LoadEntityComponents looks the template up and passes it
 * to LoadEntityFromJson, which makes native components and Lua controllers and then runs the
 * controllers through their stages in separate passes. The Lua-facing add and remove keep the
 * entity's set of removed components up to date, and the restoring pass reads that set so that a
 * load does not bring them back. DestroyEntity raises its events around the moment the caller's
 * reference is dropped, so listeners get the entity before it and just an id after it.
 */
#include "om/entity_lifecycle.h"

#include <exception>
#include <sstream>
#include <string>
#include <utility>

#include "core/log.h"
#include "dm/sending_hold.h"
#include "dm/store.h"
#include "lib/lua/call_out.h"
#include "lib/lua/luabind.h"
#include "lib/lua/register.h"
#include "lib/lua/script_host/script_host.h"
#include "om/assert_sites.h"
#include "om/components/component.h"
#include "om/components/data_store.h"
#include "om/entity.h"
#include "om/entity_log.h"
#include "om/lua_calls.h"
#include "om/resource_name.h"
#include "resources/exception.h"
#include "resources/resource_manager.h"

namespace veldrin::om {

namespace {

// Templates may give the player as a number.
std::string AsText(const json::Node& node) {
  switch (node.GetType()) {
    case json::JSON_STRING:
      return node.As<std::string>();
    // Streaming a double drops trailing zeros, so both 2 and 2.0 in a template give the player
    // "2".
    case json::JSON_NUMBER: {
      std::ostringstream text;
      text << node.As<double>();
      return text.str();
    }
    case json::JSON_BOOL:
      return node.As<bool>() ? "true" : "false";
    case json::JSON_NULL:
      return std::string();
    default:
      return node.Write();
  }
}

// The method is optional: a controller without a function of that name is passed over. The look-up
// sits inside the guarded call too, since indexing a Lua object can itself run script and fail.
template <typename... Args>
void CallMethod(lua_State* L, const luabind::object& controller, const char* method,
                const char* site, const Args&... args) {
  ReportingFailures(L, [&] {
    luabind::object function = controller[method];
    if (luabind::type(function) != LUA_TFUNCTION) return;
    lua::CallOutSite named(site);
    luabind::call_function<luabind::object>(function, controller, args...);
  });
}

// Clears the initializing flag however the template pass ends.
class InitializingScope {
 public:
  // The flag is a plain bool, not a count: an inner scope on the same entity would clear it while
  // the outer one still runs, so scopes must not nest.
  explicit InitializingScope(Entity& entity) : entity_(entity) {
    entity_.SetInitializingComponents(true);
  }
  ~InitializingScope() { entity_.SetInitializingComponents(false); }
  // A copy would clear the flag at its own end, before the template pass is over.
  InitializingScope(const InitializingScope&) = delete;
  InitializingScope& operator=(const InitializingScope&) = delete;

 private:
  Entity& entity_;
};

// A data store of the entity's store with a fresh data table, and its
// controller; null when no controller could be made.
std::shared_ptr<DataStore> MakeLuaComponent(lua_State* L, Entity& entity, const char* name,
                                            luabind::object& controller) {
  std::shared_ptr<DataStore> dataStore = entity.GetStore().AllocObject<DataStore>();
  dataStore->SetData(luabind::newtable(L));
  controller =
      dataStore->CreateController(dataStore, "components", name, DataStore::kNativelyManaged);
  if (!IsTruthy(controller)) return nullptr;
  // The entity learns of the data store after the controller is known to be good, so a failed
  // attempt leaves nothing under the name and HasComponent stays false for it.
  entity.AddLuaComponent(name, dataStore);
  return dataStore;
}

luabind::object EventArgs(lua_State* L, const std::shared_ptr<Entity>& entity, bool withId) {
  luabind::object args = luabind::newtable(L);
  args["entity"] = lua::ScriptHost::GetScriptHost(L)->CastObjectToLua(entity);
  if (withId) args["entity_id"] = static_cast<int32_t>(entity->GetObjectId());
  return args;
}

// Listeners on the entity itself are called before the global ones, and one argument table serves
// both calls.
void TriggerBoth(const std::shared_ptr<Entity>& entity, lua_State* L, const char* event,
                 bool withId) {
  lua::ScriptHost* host = lua::ScriptHost::GetScriptHost(L);
  luabind::object args = EventArgs(L, entity, withId);
  host->TriggerOn(host->CastObjectToLua(entity), event, args);
  host->Trigger(event, args);
}

// Whether the entity's template lists the component `name`.
bool TemplateLists(const std::shared_ptr<Entity>& entity, const char* name) {
  // The node is kept in a local because the pointers from FindMember point into it. A template
  // that cannot be read comes back as a default node, and the answer is then false.
  const json::Node node = GetEntityTemplateJson(entity);
  const json::Node* components = node.FindMember("components");
  return components && components->GetType() == json::JSON_NODE && components->FindMember(name);
}

}  // namespace

// The uri has to be set first, as the component load reads it back from the entity. The inner
// block ends the initializing state before post_create is raised, so its listeners see a finished
// entity; if the load throws, the flag is cleared and the event is not raised.
void InitEntity(lua_State* L, std::shared_ptr<Entity> entity, const char* uri) {
  ASSERT_SITE(L, kInitEntityState);
  entity->SetUri(uri);
  {
    InitializingScope initializing(*entity);
    LoadEntityComponents(L, entity, false);
  }
  TriggerPostCreate(entity, L);
}

// Returns the controllers made in this pass. With `restoring` they have been initialized and
// created but not activated, which is left to the caller. An entity without a uri has no template
// and gives an empty list, while a uri that is not a mod path throws.
ControllerList LoadEntityComponents(lua_State* L, std::shared_ptr<Entity> entity, bool restoring) {
  ASSERT_SITE(L, kLoadEntityComponentsState);
  ControllerList controllers;
  const std::string uri = entity->GetUri();
  if (uri.empty()) return controllers;
  if (!IsModPath(uri)) throw res::InvalidFilePath(uri);
  res::ResourceManager::GetInstance().LookupJson(uri, [&](const json::Node& node) {
    LoadEntityFromJson(node, restoring, entity, L, controllers);
  });
  return controllers;
}

// The passes at the end run over the whole of `controllers`, so it must come in empty, or older
// controllers would be initialized a second time.
void LoadEntityFromJson(const json::Node& node, bool restoring, std::shared_ptr<Entity> entity,
                        lua_State* L, ControllerList& controllers) {
  // A restored entity keeps the player from its save; the template's player counts for a new
  // entity alone.
  if (!restoring) {
    if (const json::Node* player = node.FindMember("player_id")) {
      entity->SetPlayerId(AsText(*player));
    }
  }
  std::vector<std::shared_ptr<Component>> added;
  const json::Node* components = node.FindMember("components");
  if (components && components->GetType() == json::JSON_NODE) {
    for (const json::Node& entry : *components) {
      const std::string& name = entry.GetName();
      // Removed by a script before the save: the load keeps it removed.
      if (restoring && entity->GetRemovedComponents().Contains(name)) continue;
      // A component already present is never made twice. On a restore a native one takes the
      // template's entry through RefreshFromJson, while a Lua one is left as it was loaded,
      // because GetComponent finds native components only.
      if (entity->HasComponent(name.c_str())) {
        if (restoring) {
          if (std::shared_ptr<Component> saved = entity->GetComponent(name.c_str())) {
            saved->RefreshFromJson(entry);
          }
        }
        continue;
      }
      // Native classes win: a null result means that no component class has this name, and the
      // entry is then tried as a Lua component.
      if (std::shared_ptr<Component> component = entity->AddComponent(name.c_str())) {
        component->LoadFromJson(entry);
        added.push_back(std::move(component));
        continue;
      }
      luabind::object controller;
      if (MakeLuaComponent(L, *entity, name.c_str(), controller)) {
        controllers.push_back(controller);
      }
    }
  }
  // Finishing waits until the loop is done, so a native component can rely on its siblings
  // whatever their order in the template. Likewise each Lua stage completes for all controllers
  // before the next begins: with "a" and "b" the order is initialize a, initialize b, create a,
  // create b.
  for (const std::shared_ptr<Component>& component : added) component->FinishLoadFromJson();
  for (const luabind::object& controller : controllers) {
    InitializeLuaComponent(L, controller, entity);
  }
  for (const luabind::object& controller : controllers) CreateLuaComponent(L, controller);
  if (restoring) return;
  for (const luabind::object& controller : controllers) ActivateLuaComponent(L, controller);
  for (const luabind::object& controller : controllers) PostActivateLuaComponent(L, controller);
}

// Unlike LoadEntityComponents, this does not throw for a bad path or a failed look-up: the caller
// gets a default node. The template is copied out, so the result does not depend on the node lent
// to the callback.
json::Node GetEntityTemplateJson(std::shared_ptr<Entity> entity) {
  json::Node result;
  try {
    const std::string uri = entity->GetUri();
    if (!IsModPath(uri)) return result;
    res::ResourceManager::GetInstance().LookupJson(uri,
                                                   [&](const json::Node& node) { result = node; });
  } catch (const std::exception&) {
  }
  return result;
}

void InitializeLuaComponent(lua_State* L, const luabind::object& controller,
                            std::shared_ptr<Entity> entity) {
  lua::ScriptHost* host = lua::ScriptHost::GetScriptHost(L);
  ReportingFailures(L, [&] {
    luabind::object value = host->CastObjectToLua(entity);
    // Set before the call below, so that `initialize` can already reach the entity through the
    // controller.
    controller["_entity"] = value;
    luabind::object initialize = controller["initialize"];
    if (luabind::type(initialize) == LUA_TFUNCTION) {
      lua::CallOutSite named("component initialize");
      luabind::call_function<luabind::object>(initialize, controller, value);
    }
    // The lock comes after `initialize`, which may thus still fill the data store, and is applied
    // even when the controller has no `initialize`. An error thrown by `initialize` leaves the
    // lambda and skips it.
    luabind::object persistence = host->RequireScript("/veldrin/lib/persistence.lua");
    if (!IsTruthy(persistence)) return;
    luabind::object lock = persistence["lock_data_store"];
    if (IsTruthy(lock)) luabind::call_function<luabind::object>(lock, controller);
  });
}

void CreateLuaComponent(lua_State* L, const luabind::object& controller) {
  CallMethod(L, controller, "create", "component create");
}

void ActivateLuaComponent(lua_State* L, const luabind::object& controller) {
  CallMethod(L, controller, "activate", "component activate", false);
}

void PostActivateLuaComponent(lua_State* L, const luabind::object& controller) {
  CallMethod(L, controller, "post_activate", "component post_activate");
}

void TriggerPostCreate(std::shared_ptr<Entity> entity, lua_State* L) {
  TriggerBoth(entity, L, "veldrin:entity:post_create", false);
}

void TriggerStop(std::shared_ptr<Entity> entity, lua_State* L) {
  TriggerBoth(entity, L, "veldrin:entity:stop", true);
}

void TriggerPreDestroy(std::shared_ptr<Entity> entity, lua_State* L) {
  TriggerBoth(entity, L, "veldrin:entity:pre_destroy", true);
}

void TriggerDestroy(std::shared_ptr<Entity> entity, lua_State* L) {
  TriggerBoth(entity, L, "veldrin:entity:destroy", true);
}

// The entity is gone by now, so there is no object to trigger on: the event is global and carries
// the id alone.
void TriggerPostDestroy(int32_t id, lua_State* L) {
  luabind::object args = luabind::newtable(L);
  args["entity_id"] = id;
  lua::ScriptHost::GetScriptHost(L)->Trigger("veldrin:entity:post_destroy", args);
}

void DestroyEntity(lua_State* L, std::shared_ptr<Entity>& entity) {
  dm::CheckNotSending();
  // Read up front, because post_destroy needs the id after the reference is dropped.
  const int32_t id = static_cast<int32_t>(entity->GetObjectId());
  // A step whose native code throws (a raise the script host passes on
  // when native exceptions are not filtered) keeps none of the later ones
  // from running: the entity ends either way, and the first failure goes
  // on to the caller after. A Lua error, as luabind's or as the runtime's
  // own, goes on at once: its text is on its thread's stack, which the
  // later steps would use.
  std::exception_ptr failed;
  // The Lua error types are caught first, since the catch-all below would otherwise store them. If
  // both stop and destroy throw native exceptions, the one from stop is rethrown at the end and
  // the other is dropped.
  const auto step = [&failed](auto&& run) {
    try {
      run();
    } catch (const luabind::error&) {
      throw;
    } catch (const lua_exception&) {
      throw;
    } catch (...) {
      if (!failed) failed = std::current_exception();
    }
  };
  step([&] { TriggerStop(entity, L); });
  step([&] { TriggerPreDestroy(entity, L); });
  step([&] { TriggerDestroy(entity, L); });
  step([&] { entity->CallLuaDestructors(L); });
  const std::weak_ptr<Entity> weak = entity;
  // This clears the caller's own pointer, as `entity` is a reference. The weak pointer taken
  // before it tells whether someone else still holds the entity; `still` ends with the if, so it
  // does not prolong that life into post_destroy.
  entity.reset();
  if (const std::shared_ptr<Entity> still = weak.lock()) {
    LOG(om.entity, 0) << "Reference still exists to " << *still
                      << " after destroy_entity was called";
  }
  step([&] { TriggerPostDestroy(id, L); });
  if (failed) std::rethrow_exception(failed);
}

luabind::object LuaGetComponent(lua_State* L, std::weak_ptr<Entity> ref, const char* name) {
  const std::shared_ptr<Entity> entity = ref.lock();
  if (!entity) return luabind::object();
  if (std::shared_ptr<Component> component = entity->GetComponent(name)) {
    return lua::ScriptHost::GetScriptHost(L)->CastObjectToLua(std::move(component));
  }
  if (std::shared_ptr<DataStore> dataStore = entity->GetLuaComponent(name)) {
    luabind::object controller = dataStore->GetController();
    if (IsTruthy(controller)) return controller;
    // A data store without a usable controller is handed to Lua as a wrapped reference instead.
    return luabind::object(L, DataStoreRefWrapper{dataStore});
  }
  return luabind::object();
}

luabind::object LuaAddComponent(lua_State* L, std::weak_ptr<Entity> ref, const char* name) {
  luabind::object existing = LuaGetComponent(L, ref, name);
  if (IsTruthy(existing)) return existing;
  const std::shared_ptr<Entity> entity = ref.lock();
  if (!entity) return luabind::object();
  if (std::shared_ptr<Component> component = entity->AddComponent(name)) {
    // Takes the name out of the removed set; left there, a later restore would skip the template's
    // entry for this component and never refresh it.
    entity->NoteComponentAdded(name);
    component->LoadFromJson(json::Node());
    return lua::ScriptHost::GetScriptHost(L)->CastObjectToLua(std::move(component));
  }
  luabind::object controller;
  if (!MakeLuaComponent(L, *entity, name, controller)) return luabind::object();
  // Noted after the controller was made, so a failed add leaves an earlier removal on record. The
  // four stages then run back to back for this one controller, in the order the template load
  // uses.
  entity->NoteComponentAdded(name);
  InitializeLuaComponent(L, controller, entity);
  CreateLuaComponent(L, controller);
  ActivateLuaComponent(L, controller);
  PostActivateLuaComponent(L, controller);
  return controller;
}

void LuaRemoveComponent(lua_State* L, std::weak_ptr<Entity> ref, const char* name) {
  const std::shared_ptr<Entity> entity = ref.lock();
  if (!entity) return;
  // Must precede the removal, after which HasComponent would be false. If the template lists "a"
  // and a script removes it, "a" is noted and a restoring load passes it over; a component that a
  // script had added beyond the template needs no note, since no load would make it from there.
  if (entity->HasComponent(name) && TemplateLists(entity, name)) {
    entity->NoteComponentRemoved(name);
  }
  entity->RemoveComponent(L, name);
}

}  // namespace veldrin::om
