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

void RegisterAllTypes() {
  // The start-up and the first simulation both call this; the dispatcher
  // asserts on a second registration, so only the first call registers.
  static const bool registered = [] {
#define VELDRIN_REGISTERED_TYPE(kind, ...) RegisterConverters<kind##Converters<__VA_ARGS__>>();
#include "type_registry/registered_types.def"
    RegisterConverters<DataStoreConverters>();
    RegisterConverters<DataStoreRefConverters>();
    return true;
  }();
  (void)registered;
}

}  // namespace veldrin::type_registry
