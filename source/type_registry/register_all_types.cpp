#include "type_registry/register_all_types.h"

#include "core/assert.h"
#include "core/static_string.h"
#include "dm/boxed.h"
#include "dm/region_boxes.h"
#include "lib/lua/luabind.h"
#include "type_registry/value_converters.h"

namespace veldrin::type_registry {

namespace {

// Set by a static initialiser, so it is made on first use.
ForeignRegistrations& Foreign() {
  static ForeignRegistrations fill = nullptr;
  return fill;
}

}  // namespace

void SetForeignRegistrations(ForeignRegistrations fill) { Foreign() = fill; }

void RegisterAllTypes() {
  // Every numbered row's registration, put in the place its step gives it.
  Registrations steps = {};
#define VELDRIN_DM_VALUE_TYPE(T, ID, LUA, CELL, EXTENSION, CONVERTERS, STEP) \
  steps[STEP - 1] = &RegisterConverters<VELDRIN_CONVERTERS_##CONVERTERS(T)>;
#include "dm/types/value_types.def"
  if (Foreign()) Foreign()(steps);
  for (Registration step : steps) ASSERT(step);
  for (Registration step : steps) step();
}

bool AllTypesRegistered() { return typeinfo::Type<int>::registered; }

}  // namespace veldrin::type_registry
