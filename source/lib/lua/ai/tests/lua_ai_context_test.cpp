// A context answered by a Lua object: each operation reaches the object's
// method of the same name, unprotected, and native results are checked.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/lua/ai/ai_states.h"
#include "lib/lua/ai/entity_state.h"
#include "lib/lua/ai/execution_frame.h"
#include "lib/lua/ai/lua_ai_context.h"
#include "lib/lua/ai/tests/ai_fixture.h"
#include "om/components/data_store.h"

namespace veldrin::lua::ai {
namespace {

// `recorder` notes every call as "name(argument count) arguments..." in
// `calls` and answers what `answers[name]` holds.
const char* const kRecorder = R"(
calls = {}
answers = {}
local names = {'set_cost', 'protect_argument', 'unprotect_argument', 'set_status_text_key',
  'set_debug_progress', 'execute', 'set_think_output', 'clear_think_output', 'suspend',
  'resume', 'halt', 'abort', 'spawn', 'get_current_entity_state', 'get_log', 'get_parent_node',
  'get_debug_info_datastore', 'set_current_entity_state'}
recorder = {}
for _, name in ipairs(names) do
  recorder[name] = function(self, ...)
    assert(self == recorder, 'self is not the object')
    local parts = {}
    for i = 1, select('#', ...) do
      local value = select(i, ...)
      parts[#parts + 1] = type(value) == 'table' and 'table' or tostring(value)
    end
    table.insert(calls, name .. '(' .. select('#', ...) .. ') ' .. table.concat(parts, ' '))
    return answers[name]
  end
end
)";

// Loads the recorder script, wraps its `recorder` table in a LuaAIContext and keeps a walker
// entity at hand. A test calls the native context, then reads the Lua global `calls` to see which
// method was reached and with what arguments; `answers` decides what that method returns.
class LuaAIContextTest : public testing::AiTest {
 protected:
  void SetUp() override {
    AiTest::SetUp();
    // The script has to run before the context is built, because it defines the global `recorder`
    // that the context wraps.
    ASSERT_EQ(Run(kRecorder), "");
    walker_ = Make("walker", "walker");
    context_ = std::make_shared<LuaAIContext>(Global("recorder"));
  }
  void TearDown() override {
    // The context calls into a Lua object it was given, so it is released before the base fixture
    // is taken down; a luabind object still gives up its Lua reference when destroyed.
    context_.reset();
    walker_.reset();
    AiTest::TearDown();
  }

  std::shared_ptr<::veldrin::om::Entity> walker_;
  std::shared_ptr<LuaAIContext> context_;
};

// Runs one native call per case under protection and compares the single note it left. Pointer and
// object arguments appear both filled and empty, so the passing of nil is covered as well.
TEST_F(LuaAIContextTest, EveryOperationCallsTheMethodOfItsName) {
  ASSERT_EQ(Run("value = {} state = _veldrin.ai.EntityState(walker)"), "");
  // An empty table is enough here: the recorder writes the word "table" for a table argument, not
  // its address, which keeps the expected notes constant.
  const luabind::object value = Global("value");
  const auto state = luabind::object_cast<std::shared_ptr<EntityState>>(Global("state"));
  struct Case {
    std::function<void(lua_State*)> call;
    // The start of the expected note. The count in brackets comes from select('#', ...), which
    // counts nil too: a null progress text must arrive as "set_debug_progress(1) nil", not as a
    // call with no arguments.
    const char* noted;
  };
  const std::vector<Case> cases = {
      {[&](lua_State* S) { context_->set_cost(S, 2.5); }, "set_cost(1) 2.5"},
      {[&](lua_State* S) { context_->protect_argument(S, value); }, "protect_argument(1) table"},
      {[&](lua_State* S) { context_->unprotect_argument(S, value); },
       "unprotect_argument(1) table"},
      {[&](lua_State* S) { context_->set_status_text_key(S, "key", value); },
       "set_status_text_key(2) key table"},
      {[&](lua_State* S) { context_->set_debug_progress(S, "walking"); },
       "set_debug_progress(1) walking"},
      {[&](lua_State* S) { context_->set_debug_progress(S, nullptr); },
       "set_debug_progress(1) nil"},
      {[&](lua_State* S) { context_->execute(S, "test:carry", value); },
       "execute(2) test:carry table"},
      {[&](lua_State* S) { context_->set_think_output(S, value); }, "set_think_output(1) table"},
      {[&](lua_State* S) { context_->set_think_output(S, luabind::object()); },
       "set_think_output(1) nil"},
      {[&](lua_State* S) { context_->clear_think_output(S, "gone"); },
       "clear_think_output(1) gone"},
      {[&](lua_State* S) { context_->suspend(S, "wait"); }, "suspend(1) wait"},
      {[&](lua_State* S) { context_->resume(S, "go"); }, "resume(1) go"},
      {[&](lua_State* S) { context_->halt(S, "stuck"); }, "halt(1) stuck"},
      {[&](lua_State* S) { context_->abort(S, "broken"); }, "abort(1) broken"},
      {[&](lua_State* S) { context_->spawn(S, "test:walk", "me", value); },
       "spawn(3) test:walk me table"},
      {[&](lua_State* S) { context_->get_current_entity_state(S); },
       "get_current_entity_state(0) "},
      {[&](lua_State* S) { context_->get_log(S); }, "get_log(0) "},
      {[&](lua_State* S) { context_->get_parent_node(S); }, "get_parent_node(0) "},
      {[&](lua_State* S) { context_->get_debug_info_datastore(S); },
       "get_debug_info_datastore(0) "},
      {[&](lua_State* S) { context_->SetCurrentEntityState(S, state); },
       "set_current_entity_state(1) [EntityState"},
      {[&](lua_State* S) { context_->SetCurrentEntityState(S, nullptr); },
       "set_current_entity_state(1) nil"},
  };
  // Compared once after the loop, so even a single slot left behind by one of the calls shows up
  // as a higher stack.
  const int top = lua_gettop(L);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.noted);
    // The recorder looks up the global `calls` at each call, so replacing the table gives every
    // case an empty list.
    ASSERT_EQ(Run("calls = {}"), "");
    // The context does not catch Lua errors itself. Protected turns one into text, and "" means
    // the call went through.
    ASSERT_EQ(Protected(c.call), "");
    const std::vector<std::string> calls = List("calls");
    ASSERT_EQ(calls.size(), 1u);
    // rfind with position 0 can match only at the start, which makes this a prefix test. It lets
    // "[EntityState" stand for a text that goes on with the entity, while the printed note shows
    // the rest on failure.
    EXPECT_EQ(calls[0].rfind(c.noted, 0), 0u) << calls[0];
  }
  EXPECT_EQ(lua_gettop(L), top);
}

// Feeds right and wrong values to the operations with native results. A value of another class
// becomes a null pointer without a Lua error, whereas the log and the parent node come back as
// whatever Lua value the object answered.
TEST_F(LuaAIContextTest, NativeResultsAreTakenOnlyFromTheirOwnClass) {
  ASSERT_EQ(Run(R"(
    stack = _veldrin.ai.ExecutionFrameStack()
    index = _veldrin.ai.ActionIndex()
    answers.spawn = _veldrin.ai.ExecutionFrame(nil, nil, stack, walker, index, 'test:walk', 'x')
    answers.get_current_entity_state = {}
    answers.get_debug_info_datastore = _veldrin.ai.EntityState(walker)
    answers.get_log = 'a log'
    answers.get_parent_node = 17
  )"),
            "");
  // Declared outside the protected call so that the frame can be checked after that call and after
  // Lua has dropped its own reference.
  std::shared_ptr<ExecutionFrame> frame;
  ASSERT_EQ(Protected([&](lua_State* S) {
              frame = context_->spawn(S, "test:walk", "me", luabind::object());
              // A plain table is not an EntityState, and in the next check an EntityState is not a
              // data store: being a native object is not enough, the class must match.
              EXPECT_EQ(context_->get_current_entity_state(S), nullptr);
              EXPECT_EQ(context_->get_debug_info_datastore(S), nullptr);
              // These two results are not tied to a class, so a string and a number pass through
              // unchanged.
              EXPECT_EQ(luabind::object_cast<std::string>(context_->get_log(S)), "a log");
              EXPECT_EQ(luabind::object_cast<int>(context_->get_parent_node(S)), 17);
            }),
            "");
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetActivity(), "test:walk");
  // Shared with Lua: the frame outlives Lua's reference.
  ASSERT_EQ(Run("answers.spawn = nil collectgarbage()"), "");
  // With the answer cleared and the garbage collected, the state can be read only because `frame`
  // shares ownership. A frame that was not started reports STOPPED.
  EXPECT_EQ(frame->GetState(), STOPPED);

  // Swaps the two outcomes: spawn now gets a value of the wrong kind and the entity state the
  // right one, so both operations are seen accepting and refusing.
  ASSERT_EQ(Run(R"(
    answers.spawn = 'no frame'
    answers.get_current_entity_state = _veldrin.ai.EntityState(walker)
  )"),
            "");
  ASSERT_EQ(Protected([&](lua_State* S) {
              EXPECT_EQ(context_->spawn(S, "test:walk", "me", luabind::object()), nullptr);
              EXPECT_NE(context_->get_current_entity_state(S), nullptr);
            }),
            "");
}

// Uses an object whose methods sit in its metatable's __index table. An inherited function is
// called, a missing method is skipped with an empty result, and an error raised by a method
// travels up to the caller.
TEST_F(LuaAIContextTest, MissingMethodsDoNothingAndLuaErrorsGoOn) {
  ASSERT_EQ(Run(R"(
    local Class = {}
    Class.__index = Class
    function Class:set_cost(cost) table.insert(calls, 'inherited ' .. cost) end
    function Class:halt(reason) error('halt refused: ' .. reason, 0) end
    Class.abort = setmetatable({}, {__call = function() table.insert(calls, 'callable') end})
    object = setmetatable({}, Class)
  )"),
            "");
  // This context replaces the fixture's for the test, but the methods still write to the recorder
  // script's global `calls`.
  const auto context = std::make_shared<LuaAIContext>(Global("object"));
  const int top = lua_gettop(L);
  ASSERT_EQ(Protected([&](lua_State* S) {
              context->set_cost(S, 3);
              // `abort` exists here as a table with a __call metamethod. It counts as missing,
              // since only a real function is called.
              context->abort(S, "ignored");
              context->resume(S, "ignored");
              // Without a method the object result is an invalid luabind object, not nil, so
              // callers have to test is_valid() before using it.
              EXPECT_FALSE(context->get_log(S).is_valid());
              EXPECT_EQ(context->spawn(S, "a", "b", luabind::object()), nullptr);
            }),
            "");
  // One entry proves two things: the inherited method was found, and the callable table was left
  // alone, as it would have added "callable".
  EXPECT_EQ(List("calls"), std::vector<std::string>{"inherited 3"});
  // The method raises with level 0, so Lua adds no position and the text can be compared whole.
  EXPECT_EQ(Protected([&](lua_State* S) { context->halt(S, "stuck"); }), "halt refused: stuck");
  EXPECT_EQ(lua_gettop(L), top);
}

// Drives the context through its Lua class, where arguments may be left out, and checks what the
// recorder gets in their place.
TEST_F(LuaAIContextTest, TheLuaClassPassesTheDefaults) {
  // CURRENT is a property: each assignment calls set_current_entity_state and the read into a
  // local calls get_current_entity_state. The tostring and get_type_name lines leave no note.
  EXPECT_EQ(Run(R"(
    local ai = _veldrin.ai.LuaAIContext(recorder)
    assert(tostring(ai) == '[LuaAIContext]', tostring(ai))
    assert(ai:get_type_name() == _veldrin.ai.LuaAIContext.get_type_name())
    ai:set_think_output()
    ai:set_think_output('out')
    ai:clear_think_output()
    ai:suspend()
    ai:resume()
    ai:abort()
    ai:halt('why')
    ai:halt()
    ai:execute('test:carry')
    ai:set_status_text_key('key')
    ai:set_status_text_key('key', 4)
    ai.CURRENT = nil
    ai.CURRENT = _veldrin.ai.EntityState(walker)
    local current = ai.CURRENT
  )"),
            "");
  std::vector<std::string> calls = List("calls");
  // Must stop here on a mismatch, because entry 12 is indexed next. Eleven method calls, two
  // assignments and one read make 14.
  ASSERT_EQ(calls.size(), 14u);
  // The state's text names the walker.
  EXPECT_EQ(calls[12].rfind("set_current_entity_state(1) [EntityState ", 0), 0u) << calls[12];
  // The entry with the state's varying text has been checked by its prefix; taking it out lets the
  // others be compared exactly.
  calls.erase(calls.begin() + 12);
  // A missing reason arrives as "no reason", missing arguments or status data as a table, and a
  // missing think output as nil.
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "set_think_output(1) nil",
                       "set_think_output(1) out",
                       "clear_think_output(1) no reason",
                       "suspend(1) no reason",
                       "resume(1) no reason",
                       "abort(1) no reason",
                       "halt(1) why",
                       "halt(1) no reason",
                       "execute(2) test:carry table",
                       "set_status_text_key(2) key table",
                       "set_status_text_key(2) key 4",
                       "set_current_entity_state(1) nil",
                       "get_current_entity_state(0) ",
                   }));
}

}  // namespace
}  // namespace veldrin::lua::ai
