/*
 * Tests the mods' controllers and the script library beneath them against fakes written in Lua.
 * The fixture loads the modules and defines make, which builds a controller from its script and
 * gives it an entity, an empty _sv and a counter of changes. Tests then call controller methods
 * through Expect, read results through Eval, and move the game loop on with Update. Later tests
 * cover saved data, destroyed controllers and scripts that fail to load.
 */
#include <stdexcept>
#include <string>

#include <luabind/luabind.hpp>

#include "core/tests/category_level.h"
#include "game/tests/game_mods_fixture.h"
#include "lib/lua/script_host/tests/fixture_mods.h"

namespace veldrin::game::testing {
namespace {

// Stand-ins for what the engine gives a controller: its entity (with a
// mob whose location the test moves) and its datastore.
const char* const kFakes = R"(
  location = 'p1'
  entity = setmetatable({
    is_valid = function() return true end,
    get_component = function(self, name)
      if name == 'mob' then return { get_world_grid_location = function() return location end } end
    end,
  }, { __tostring = function() return 'entity 12' end })
  function make(path)
    local controller = _host:require_script(path)()
    controller._entity = entity
    controller._sv = {}
    controller.__saved_variables = { changes = 0, mark_changed = function(self) self.changes = self.changes + 1 end }
    return controller
  end
)";

// make leaves lifecycle calls such as post_activate and create to the test, so a test can install
// further fakes before them.
class ControllersTest : public GameModsTest {
 protected:
  void SetUp() override {
    GameModsTest::SetUp();
    LoadModules({"logging.mods.brindlemoor=3"});
    Expect(kFakes);
  }
};

TEST_F(ControllersTest, AiWithoutTheEnginesAiSaysSoOnceAndStartsNothing) {
  Expect(R"(
    a = make('/brindlemoor/controllers/ai.lua'); a:post_activate()
    b = make('/brindlemoor/controllers/ai.lua'); b:post_activate()
  )");
  // Two controllers were activated, yet the log has one message.
  EXPECT_EQ(MessagesWith("_veldrin.ai is missing").size(), 1u);
  EXPECT_EQ(Eval("a._thread == nil and b._thread == nil"), "true");
  // Asking for a frame without the engine's AI gives nil and raises no error.
  EXPECT_EQ(Eval("a:create_execution_frame('brindlemoor:wander', 'x', nil)"), "nil");
}

// The engine's frames, as far as the controller drives them: each call is
// noted, and the test decides when a frame is ready.
const char* const kFakeEngineAi = R"(
  calls = {}
  frames = {}
  local Frame = {}
  Frame.__index = Frame
  local next_id = 1
  function Frame:get_id() return self.id end
  function Frame:create_execution_units() calls[#calls + 1] = 'units:' .. self.activity end
  function Frame:set_think_progress_cb(fn) self.cb = fn end
  function Frame:start_thinking(args, state)
    calls[#calls + 1] = 'think:' .. state.of
    self.state = 'thinking'
  end
  function Frame:get_state() return self.state end
  function Frame:run() calls[#calls + 1] = 'run'; self.state = 'finished' end
  function Frame:stop() calls[#calls + 1] = 'stop'; self.state = 'stopped' end
  function Frame:stop_thinking() calls[#calls + 1] = 'stop_thinking'; self.state = 'stopped' end
  function Frame:destroy() calls[#calls + 1] = 'destroy'; self.state = 'dead' end
  function Frame:ready() self.state = 'ready'; self.cb(self, 'ready') end
  _veldrin.ai = {
    ActionIndex = function()
      local index = { kind = 'index', actions = {} }
      function index:add_action(key, activity, action)
        self.actions[#self.actions + 1] = activity .. '/' .. key
      end
      return index
    end,
    ExecutionFrameStack = function() return { kind = 'stack' } end,
    EntityState = function(e) return { of = tostring(e) } end,
    ExecutionFrame = function(thread, parent, stack, e, index, activity, requester)
      local frame = setmetatable({ id = next_id, thread = thread, parent = parent, stack = stack,
                                   index = index, activity = activity, requester = requester,
                                   state = 'stopped' }, Frame)
      next_id = next_id + 1
      frames[#frames + 1] = frame
      return frame
    end,
  }
  function trail() return table.concat(calls, ' ') end
)";

// Follows one root frame through thinking, running, halting and destruction. The fake frames
// append each step to calls, and trail joins these, so the comparisons check order as well as
// content.
TEST_F(ControllersTest, AiThreadThinksWaitsForReadyAndRuns) {
  // The fake has to be in place before post_activate, which starts no thread while _veldrin.ai is
  // missing.
  Expect(kFakeEngineAi);
  Expect("ctl = make('/brindlemoor/controllers/ai.lua'); ctl:post_activate(); root = frames[1]");
  // Units are made before thinking starts. The text after "think:" is the fake entity's tostring,
  // which shows that the state was made from this entity.
  EXPECT_EQ(Eval("trail()"), "units:brindlemoor:wander think:entity 12");
  EXPECT_EQ(Eval("root.requester .. ' ' .. tostring(root.parent == ctl) .. ' ' .. root.index.kind "
                 ".. ' ' .. "
                 "root.stack.kind"),
            "root true index stack");
  EXPECT_EQ(Eval("root.thread == ctl._thread"), "true");
  // Entries read activity/key in the order they were added, so the activities nested under the
  // root, walk and rest, follow its own three actions.
  EXPECT_EQ(Eval("table.concat(root.index.actions, ' ')"),
            "brindlemoor:wander/wander brindlemoor:wander/idle brindlemoor:wander/stroll "
            "brindlemoor:wander:walk/wander brindlemoor:wander:rest/idle")
      << "the index holds the root activity's actions before the frame makes its units";
  // Registered frames are kept by activity and then by frame id.
  EXPECT_EQ(Eval("ctl:get_execution_frames('brindlemoor:wander')[root:get_id()] == root"), "true");

  // The frame is still thinking, so a pass of the loop must add nothing to the trail.
  Update(50);
  EXPECT_EQ(Eval("trail()"), "units:brindlemoor:wander think:entity 12") << "not ready yet";

  // The entity moves while the frame thinks.
  Expect("location = 'p2'");
  // The state was taken at 'p1' and the mob now stands at 'p2'.
  EXPECT_EQ(Eval("ctl:get_entity_state_is_stale()"), "true");
  // Calls the progress callback from outside the loop. It may wake the thread, but run must wait
  // for the next Update.
  Expect("root:ready()");
  EXPECT_EQ(Eval("trail()"), "units:brindlemoor:wander think:entity 12") << "resumed from the loop";
  // The fake's run finishes at once, so run and stop both happen in this pass.
  Update(100);
  EXPECT_EQ(Eval("trail()"), "units:brindlemoor:wander think:entity 12 run stop");
  Update(150);
  EXPECT_EQ(Eval("trail()"), "units:brindlemoor:wander think:entity 12 run stop think:entity 12")
      << "the next pass thinks again";
  // Thinking again took a new state at 'p2', so it matches the mob's place once more.
  EXPECT_EQ(Eval("ctl:get_entity_state_is_stale()"), "false");

  // A halted frame stops thinking and tries again on the next pass.
  Expect("root.cb(root, 'halted')");
  // Calls the callback directly, as the fake frame has no method that halts it.
  Update(200);
  EXPECT_EQ(Eval("calls[#calls]"), "stop_thinking");
  Update(250);
  EXPECT_EQ(Eval("calls[#calls]"), "think:entity 12");

  // The activity's table must still exist afterwards: next would raise an error on nil.
  Expect("ctl:_unregister_execution_frame('brindlemoor:wander', root)");
  EXPECT_EQ(Eval("next(ctl:get_execution_frames('brindlemoor:wander'))"), "nil");

  // Keeps the thread in a global, so that it can be asked after the controller is destroyed.
  Expect("thread = ctl._thread; ctl:destroy()");
  EXPECT_EQ(Eval("calls[#calls]"), "destroy");
  // The thread is checked after one more pass of the loop.
  Update(300);
  EXPECT_EQ(Eval("thread:is_finished()"), "true");
}

TEST_F(ControllersTest, CarryingIsAskedOfTheCarryComponent) {
  // The fake entity answers for 'mob' alone, so the carry component comes back as nil.
  EXPECT_EQ(Eval("veldrin.entities.get_carrying(entity)"), "nil") << "no carry component";
  Expect(R"(
    carrier = setmetatable({
      is_valid = function() return true end,
      get_component = function(self, name)
        if name == veldrin.entities.CARRY_COMPONENT then
          return { get_carrying = function() return 'a log' end }
        end
      end,
    }, {})
    gone = { is_valid = function() return false end }
  )");
  EXPECT_EQ(Eval("veldrin.entities.get_carrying(carrier)"), "a log");
  // gone has no get_component, so is_valid must be asked before any component is looked up.
  EXPECT_EQ(Eval("veldrin.entities.get_carrying(gone)"), "nil");
  EXPECT_EQ(Eval("veldrin.entities.get_carrying(nil)"), "nil");
}

TEST_F(ControllersTest, AiStatusTextIsSaved) {
  Expect(
      "ctl = make('/brindlemoor/controllers/ai.lua'); ctl:set_status_text_key('walking', { to = "
      "'x' })");
  EXPECT_EQ(Eval("ctl._sv.status_text_key .. ' ' .. ctl._sv.status_text_data.to"), "walking x");
  // Key and data change together and are marked as one change.
  EXPECT_EQ(Eval("ctl.__saved_variables.changes"), "1");
  // Leaving out the data clears the old table; otherwise 'idle' would keep the data of 'walking'.
  Expect("ctl:set_status_text_key('idle')");
  EXPECT_EQ(Eval("ctl._sv.status_text_data"), "nil");
}

TEST_F(ControllersTest, StorageHoldsItemsUpToItsCapacity) {
  // Nine items are offered to a store for eight, and each result is kept for the checks below.
  Expect(R"(
    store = make('/brindlemoor/controllers/storage.lua')
    store:create()
    function item(id) return { get_id = function() return id end } end
    added = {}
    for id = 1, 9 do added[id] = store:add_item(item(id)) end
  )");
  EXPECT_EQ(Eval("store:get_capacity()"), "8");
  EXPECT_EQ(Eval("added[8] and not added[9]"), "true");
  EXPECT_EQ(Eval("store:get_num_items()"), "8");
  // The store is full here, so an item it already holds must be recognised before the capacity is
  // checked.
  EXPECT_EQ(Eval("store:add_item(item(3))"), "true") << "an item it holds";
  EXPECT_EQ(Eval("store:remove_item(3):get_id()"), "3");
  EXPECT_EQ(Eval("store:get_items()[3]"), "nil");
  // Item 9, refused before, fits now that item 3 has left.
  EXPECT_EQ(Eval("store:add_item(item(9))"), "true");
  // Eight adds, one removal and one more add make 10. Creating the store, the refused ninth item
  // and the repeated item 3 mark nothing.
  EXPECT_EQ(Eval("store.__saved_variables.changes"), "10");
}

TEST_F(ControllersTest, PersistenceKeepsTheDataInSv) {
  Expect(R"(
    p = _host:require_script('/veldrin/lib/persistence.lua')
    data = { saved = 1 }
    ctl = { __saved_variables = { get_data = function() return data end } }
    p.initialize_data_store(ctl)
  )");
  // _sv is the datastore's own table and not a copy, so writes to _sv reach the saved data.
  EXPECT_EQ(Eval("ctl._sv == data"), "true");

  // A load: initialize, lock, restore with the saved table.
  Expect(R"(
    p.lock_data_store(ctl)
    data = { fresh = true }
    p.initialize_data_store(ctl)
  )");
  // get_data already returns the fresh table at this point, but the lock makes initialize leave
  // _sv alone.
  EXPECT_EQ(Eval("ctl._sv.saved"), "1") << "a locked controller keeps its data";
  EXPECT_EQ(Eval("p.is_locked(ctl)"), "true");
  Expect("restored = { saved = 2 }; p.restore_data_store(ctl, restored)");
  // Restoring puts in the very table it is given and releases the lock.
  EXPECT_EQ(Eval("ctl._sv == restored and not p.is_locked(ctl)"), "true");
  Expect("forced = {}; p.force_set_save_data(ctl, forced)");
  EXPECT_EQ(Eval("ctl._sv == forced"), "true");
  EXPECT_EQ(Eval("select(2, pcall(p.initialize_data_store, {}))"),
            "controller has no datastore in __saved_variables");
}

// Converted in place, and as a load makes it anew: the methods refuse,
// each refusal naming the controller and the caller's line; a load's face
// offers none of the load's hooks.
TEST_F(ControllersTest, DestroyedControllerRefusesItsMethods) {
  // walk comes from the class through the metatable and talk sits on the instance itself; the
  // conversion has to cover both. rebuilt is made by calling the script, with no instance to
  // convert.
  Expect(R"(
    dc = _host:require_script('/veldrin/controllers/destroyed_controller.lua')
    local datastore = { get_controller_name = function() return 'mod:walker' end }
    local Class = { __index = { walk = function() return 'walked' end } }
    ctl = setmetatable({ talk = function() return 'talked' end, destroy = function() end,
                         __saved_variables = datastore }, Class)
    dc.__on_controller_destroyed(ctl)
    rebuilt = dc()
    rebuilt.__saved_variables = datastore
  )");
  EXPECT_EQ(Eval("ctl.__destroyed and rebuilt.__destroyed"), "true");
  // The extra parentheses cut the result to exactly one value, so tostring gets a nil even from a
  // method that returns nothing.
  EXPECT_EQ(Eval("(ctl:walk())"), "nil");
  EXPECT_EQ(Eval("(ctl:talk())"), "nil");
  EXPECT_EQ(Eval("(rebuilt:walk())"), "nil");
  EXPECT_EQ(MessagesWith("call of \"walk\" on the destroyed controller \"mod:walker\" from "
                         "[string \"__eval = tostring((ctl:walk()))\"]:1")
                .size(),
            1u);
  EXPECT_EQ(MessagesWith("call of \"walk\" on the destroyed controller \"mod:walker\" from "
                         "[string \"__eval = tostring((rebuilt:walk()))\"]:1")
                .size(),
            1u);
  // The type of an absent field is "nil", so three absent fields join to "nilnilnil".
  EXPECT_EQ(Eval("type(rebuilt.activate) .. type(rebuilt.restore) .. type(rebuilt._sv)"),
            "nilnilnil");
  EXPECT_EQ(Eval("dc.__is_tracking_enabled()"), "false");
}

// A stale call made as a tail call ("return c:get()") or through pcall
// names the first caller that has a line: the tail call's place and a C
// function have none.
TEST_F(ControllersTest, ARefusalNamesTheFirstCallerWithALine) {
  Expect(R"(
    local dc = _host:require_script('/veldrin/controllers/destroyed_controller.lua')
    local datastore = { get_controller_name = function() return 'mod:walker' end }
    ctl = { get = function() return 1 end, __saved_variables = datastore }
    dc.__on_controller_destroyed(ctl)
    local stale = loadstring('local c = ...\nreturn function()\n  return c:get()\nend',
                             '@mod/stale.lua')(ctl)
    caller = loadstring('local f = ...\nreturn function()\n  local got = f()\n  return got\nend',
                        '@mod/caller.lua')(stale)
  )");
  Expect("caller()");
  Expect("pcall(ctl.get, ctl)\nlocal function f() return ctl:get() end\nf()");
  const std::string refusal = "call of \"get\" on the destroyed controller \"mod:walker\" from ";
  EXPECT_EQ(MessagesWith(refusal + "mod/caller.lua:3").size(), 1u);
  // Lua names a chunk of several lines by its first line and "...".
  EXPECT_EQ(MessagesWith(refusal + "[string \"pcall(ctl.get, ctl)...\"]:1").size(), 1u);
  EXPECT_EQ(MessagesWith(refusal + "[string \"pcall(ctl.get, ctl)...\"]:3").size(), 1u);
  // Searching without a place counts the refusals together: one from caller() and two from the
  // second chunk.
  EXPECT_EQ(MessagesWith(refusal).size(), 3u);
}

TEST_F(ControllersTest, BadControllerIsReportedWithFileAndLineAndTheRestLoads) {
  lua::testing::WriteModFile(root_, "brindlemoor", "controllers/storage.lua",
                             "local ok = 1\nlocal x = = 2\n");
  // The modules are loaded again after the file has changed.
  LoadModules();
  try {
    host_->RequireScript("/brindlemoor/controllers/storage.lua");
    ADD_FAILURE() << "no error";
  } catch (const std::logic_error& error) {
    // rfind with position 0 matches at the start alone, so this is a test of the prefix; the
    // parser's own words after "2: " are left open.
    EXPECT_EQ(std::string(error.what())
                  .rfind("Error loading \"brindlemoor/controllers/storage.lua\": "
                         "brindlemoor/controllers/storage.lua:2: ",
                         0),
              0u)
        << error.what();
  }
  // The class of another script still loads after the failure, and so do the mod's modules.
  luabind::object ai = host_->RequireScript("/brindlemoor/controllers/ai.lua");
  EXPECT_EQ(luabind::type(ai), LUA_TFUNCTION);
  EXPECT_EQ(Eval("type(brindlemoor.threads)"), "table");
}

// Unlike a script with a syntax error, a missing one does not throw: it gives nil and one log
// message.
TEST_F(ControllersTest, AComponentNamingAMissingScriptGivesNilAndTheRestLoads) {
  // The new manifest names gone.lua, which is not written, beside the AI script, which exists.
  lua::testing::WriteModFile(root_, "brindlemoor", "manifest.json", R"({
    "info": {"name": "brindlemoor", "version": 3},
    "server_init_script": "brindlemoor.server",
    "components": {"ai": "/brindlemoor/controllers/ai.lua", "gone": "/brindlemoor/controllers/gone.lua"}
  })");
  LoadModules();
  // The level is set before the script is required, because the message is looked for right after.
  veldrin::testing::ScopedCategoryLevel level(log::categories.lua.code, 8);
  EXPECT_EQ(luabind::type(host_->RequireScript("/brindlemoor/controllers/gone.lua")), LUA_TNIL);
  EXPECT_EQ(
      MessagesWith("could not find path for lua script \"/brindlemoor/controllers/gone.lua\".")
          .size(),
      1u);
  EXPECT_EQ(luabind::type(host_->RequireScript("/brindlemoor/controllers/ai.lua")), LUA_TFUNCTION);
}

}  // namespace
}  // namespace veldrin::game::testing
