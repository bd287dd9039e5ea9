#pragma once

#include <string>

#include "core/log.h"

namespace veldrin::om {

class Entity;

// "om.entity" and the entity's printed form: the category column of the
// lines about one entity.
std::string EntityLogCategory(const Entity& entity);

}  // namespace veldrin::om

// ENTITY_LOG(entity, 5) << "text"; nothing is evaluated when "om.entity"
// does not admit the level.
#define ENTITY_LOG(subject, lvl)                                                    \
  ::veldrin::log::detail::Skips(::veldrin::log::categories.om.entity.level, lvl)    \
      ? (void)0                                                                     \
      : ::veldrin::log::detail::Voidify() &                                         \
            ::veldrin::log::Line(::veldrin::om::EntityLogCategory(subject).c_str(), \
                                 static_cast<uint32_t>(lvl))                        \
                .Stream()
