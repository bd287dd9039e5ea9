#pragma once

// Every native component class, complete.
#include "om/components/clock.h"
#include "om/components/destination.h"
#include "om/components/effect_list.h"
#include "om/components/entity_container.h"
#include "om/components/item.h"
#include "om/components/mob.h"
#include "om/components/mod_list.h"
#include "om/components/model_variants.h"
#include "om/components/movement_guard_shape.h"
#include "om/components/movement_modifier_shape.h"
#include "om/components/region_collision_shape.h"
#include "om/components/render_info.h"
#include "om/components/sensor_list.h"
#include "om/components/terrain.h"
#include "om/components/unit_info.h"
#include "om/components/vertical_pathing_region.h"
