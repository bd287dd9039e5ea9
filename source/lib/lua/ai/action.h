#pragma once

// The two interfaces between the AI runner and the behaviour it runs. Both
// are pure; objects are made as their concrete class and held by shared
// pointers of it, so no one deletes through these.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lib/lua/luabind.h"

namespace veldrin::om {
class DataStore;
class Entity;
}  // namespace veldrin::om

namespace veldrin::lua::ai {

class AIContext;
class EntityState;
class ExecutionFrame;

// One behaviour an entity can take towards an activity; its operations
// are the rows of action.def.
class Action {
 public:
#define VELDRIN_AI_ACTION_OP(R, name, params) virtual R name params = 0;
#include "lib/lua/ai/action.def"

 protected:
  ~Action() = default;
};

// What a running action asks of whatever runs it; its operations are the
// rows of ai_context.def.
class AIContext {
 public:
#define VELDRIN_AI_CONTEXT_OP(R, name, params, args) virtual R name params = 0;
#include "lib/lua/ai/ai_context.def"

 protected:
  ~AIContext() = default;
};

}  // namespace veldrin::lua::ai
