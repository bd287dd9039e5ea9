#include "type_registry/register_all_types.h"

#include "core/static_string.h"
#include "lib/lua/luabind.h"
#include "lib/marshall/data_object.h"
#include "lib/marshall/lua_maps.h"
#include "lib/typeinfo/register_type.h"
#include "om/components/all_components.h"
#include "om/components/data_store.h"
#include "om/components/effect.h"
#include "om/components/model_layer.h"
#include "om/components/sensor.h"
#include "om/entity.h"
#include "om/error_browser_record.h"
#include "type_registry/value_converters.h"

namespace veldrin::type_registry {

template <typename C>
void RegisterConverters() {
  typeinfo::RegisterType<typename C::Type>()
      .SetSaveValue(&C::SaveValue)
      .SetLoadValue(&C::LoadValue);
}

// The converters of a row's kind, by the name in its converters column.
#define VELDRIN_CONVERTERS_unsupported(T) UnsupportedConverters<T>
#define VELDRIN_CONVERTERS_value(T) ValueConverters<T>
#define VELDRIN_CONVERTERS_reference(T) ReferenceConverters<T>
#define VELDRIN_CONVERTERS_data_store(T) DataStoreConverters
#define VELDRIN_CONVERTERS_data_store_ref(T) DataStoreRefConverters

void RegisterAllTypes() {
  // Every numbered row's registration, put in the place its step gives it.
  void (*steps[kRegisteredTypeCount])() = {};
#define VELDRIN_DM_VALUE_TYPE(T, ID, LUA, CELL, EXTENSION, CONVERTERS, STEP) \
  steps[STEP - 1] = &RegisterConverters<VELDRIN_CONVERTERS_##CONVERTERS(T)>;
#define VELDRIN_DM_FOREIGN_VALUE_TYPE(T, ID, LUA, CONVERTERS, STEP) \
  steps[STEP - 1] = &RegisterConverters<VELDRIN_CONVERTERS_##CONVERTERS(T)>;
#include "dm/types/value_types.def"
  for (auto* step : steps) step();
}
#undef VELDRIN_CONVERTERS_unsupported
#undef VELDRIN_CONVERTERS_value
#undef VELDRIN_CONVERTERS_reference
#undef VELDRIN_CONVERTERS_data_store
#undef VELDRIN_CONVERTERS_data_store_ref

}  // namespace veldrin::type_registry
