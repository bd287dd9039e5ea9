/*
 * Registers an allocator with a store for entities, their components, the other records and the
 * boxes they use, so that the store can create them by type id.
 */
#include "om/components/register_object_types.h"

#include "dm/region_boxes.h"
#include "dm/store.h"
#include "lib/json/node.h"
#include "om/components/all_components.h"
#include "om/components/data_store.h"
#include "om/components/effect.h"
#include "om/components/model_layer.h"
#include "om/components/sensor.h"
#include "om/entity.h"
#include "om/error_browser_record.h"

namespace veldrin::om {

void RegisterObjectTypes(dm::Store& store) {
  store.RegisterAllocator<Entity>();
  store.RegisterAllocator<Effect>();
  store.RegisterAllocator<Sensor>();
  store.RegisterAllocator<DataStore>();
  store.RegisterAllocator<ModelLayer>();
  store.RegisterAllocator<ErrorBrowser>();
// The included list uses this macro once per component class, so a component added there is
// registered without a new line here.
#define VELDRIN_OM_COMPONENT(Class) store.RegisterAllocator<Class>();
#include "om/components/component_types.def"
  store.RegisterAllocator<dm::Region2iBox>();
  store.RegisterAllocator<dm::Region3iBox>();
  store.RegisterAllocator<dm::Region2Box>();
  store.RegisterAllocator<dm::Region3Box>();
  store.RegisterAllocator<dm::Boxed<json::Node, 1027>>();
}

}  // namespace veldrin::om
