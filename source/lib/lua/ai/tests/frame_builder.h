#pragma once

#include <memory>
#include <string>

#include "lib/lua/ai/action_index.h"
#include "lib/lua/ai/execution_frame.h"
#include "lib/lua/ai/execution_frame_stack.h"
#include "lib/lua/ai/execution_unit.h"
#include "lib/lua/ai/tests/ai_fixture.h"

namespace veldrin::lua::ai::testing {

// A frame for "test:walk" of the entity `walker` (no AI thread, no parent
// node) and units for it. A unit's action is `actions[name]` when the test
// put one there, else a table of priority 2 whose stop_thinking, stop,
// destroy and change_entity_state write into `action_calls`.
class FrameTest : public AiTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::shared_ptr<ExecutionFrame> MakeFrame(const std::string& activity,
                                            const luabind::object& thread = luabind::object());
  std::shared_ptr<ExecutionUnit> AddUnit(const std::string& name,
                                         std::shared_ptr<ExecutionFrame> frame = nullptr);

  std::shared_ptr<::veldrin::om::Entity> walker_;
  std::shared_ptr<ExecutionFrameStack> stack_;
  std::shared_ptr<ActionIndex> index_;
  std::shared_ptr<ExecutionFrame> frame_;
};

}  // namespace veldrin::lua::ai::testing
