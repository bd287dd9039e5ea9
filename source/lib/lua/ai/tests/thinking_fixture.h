#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/lua/ai/entity_state.h"
#include "lib/lua/ai/execution_frame.h"
#include "lib/lua/ai/execution_unit.h"
#include "lib/lua/ai/tests/frame_builder.h"
#include "simulation/tests/test_services.h"

namespace veldrin::lua::ai::testing {

// Frames that think with real Lua actions from the action index. The Lua
// `thinker{...}` makes an action constructor from a table: its
// start_thinking sets `cost` and, when `ready` is set, the think output
// `output` (default {from = name}); its calls go to the list `calls`, and
// each unit's context to `contexts[name]`; a `destroy` of the table's own
// runs after the note of the call. `record` is a think-progress
// callback writing "<event> <output.from>" into `progress` (and then
// raising while `record_raises` is set). The frame has
// an AI thread that is never started (`idle`), so what is posted to it
// runs at once; timers run on the test's own tracker.
class ThinkingTest : public FrameTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Puts `thinker{spec}` under `key` for "test:walk" (or `activity`).
  void Add(const std::string& key, const std::string& spec,
           const std::string& activity = "test:walk");
  // A frame with its units made, the idle thread, `record` registered.
  std::shared_ptr<ExecutionFrame> Frame(const std::string& activity = "test:walk");
  // start_thinking with the Lua value `args`; the error text, "" if none.
  std::string Think(const std::shared_ptr<ExecutionFrame>& frame, const std::string& args = "{}");
  std::shared_ptr<ExecutionUnit> Unit(const std::shared_ptr<ExecutionFrame>& frame,
                                      const std::string& key) const;
  luabind::object Eval(const std::string& expression);
  std::shared_ptr<EntityState> State() { return std::make_shared<EntityState>(walker_); }

  simulation::testing::TestServices services_;
  std::vector<std::shared_ptr<ExecutionFrame>> frames_;
  luabind::object lastOutput_;
};

}  // namespace veldrin::lua::ai::testing
