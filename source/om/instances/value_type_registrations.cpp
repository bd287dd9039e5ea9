// The type registry's registrations of the value types that live above it:
// the object model's, the Lua data object and the Lua-value maps. Handed to
// the registry at load.
#include "lib/lua/luabind.h"
#include "lib/marshall/data_object.h"
#include "lib/marshall/lua_maps.h"
#include "om/components/all_components.h"
#include "om/components/data_store.h"
#include "om/components/effect.h"
#include "om/components/model_layer.h"
#include "om/components/sensor.h"
#include "om/entity.h"
#include "om/error_browser_record.h"
#include "om/instances/value_converters.h"
#include "type_registry/register_all_types.h"
#include "type_registry/value_converters.h"

namespace veldrin::type_registry {
namespace {

void FillForeignRegistrations(Registrations& steps) {
#define VELDRIN_DM_FOREIGN_VALUE_TYPE(T, ID, LUA, CONVERTERS, STEP) \
  steps[STEP - 1] = &RegisterConverters<VELDRIN_CONVERTERS_##CONVERTERS(T)>;
#include "dm/types/value_types.def"
}

const bool kForeignRegistrationsSet = (SetForeignRegistrations(&FillForeignRegistrations), true);

}  // namespace
}  // namespace veldrin::type_registry
