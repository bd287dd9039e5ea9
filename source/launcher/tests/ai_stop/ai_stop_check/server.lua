-- A mod of the AI stop test only (ai_stop_test.sh copies it into its
-- game): gives the first walker an action that outranks its wandering,
-- runs once and raises in a clean-up, then waits for the walker's AI to
-- think again and the walker to move, and ends the game with code 0. A
-- walker that has not done both GIVE_UP_SECONDS after the raise ends it
-- with code 1. With mods.ai_stop_check.raise_in "stop" (the default) the
-- action's stop raises after its run; with "stop_thinking" its start
-- aborts and its stop_thinking raises in the stop that follows; with
-- "destroy" the action only thinks, the mod destroys the walker, and its
-- stop_thinking raises in the destroy, which must still destroy the
-- action; with "remove" the action's destroy raises when the mod takes it
-- out of the walker's action index while the walker is busy with its own
-- actions; with "run_destroys" the action's run destroys its own walker
-- and another walker must move on, with no error at all ("start_destroys":
-- the same from its start; "execute_destroys": its start executes an
-- activity whose action's start destroys the walker, three frames deep;
-- "run_destroys_other": its run destroys another walker, whose own actions
-- run, and its own walker must move on). With "always" the action's
-- start_thinking raises every time, and the game ends once it has raised
-- twelve times. With "every"
-- each walker gets the action, which raises in each of its hooks once:
-- the first walker plays it through its start, run and stops, the second
-- through its removal from the index, the third through a change of its
-- entity state and then its destruction; every walker left must think and
-- move on. The test reads the "ai stop check:" lines of the log.
local veldrin = _host:require('veldrin.server')

local GIVE_UP_SECONDS = 90
local RAISE_IN = _host:get_config('mods.ai_stop_check.raise_in') or 'stop'
local ACTIVITY = 'brindlemoor:wander'
local logger = veldrin.log.create_logger('ai_stop_check')

local function check(text, ...)
  logger:write(0, 'ai stop check: ' .. text, ...)
end

local walker = nil
local raised = false
local thought_again = false
local raised_at = nil
local raised_from = nil
local destroyed = false
local thinks = false
local asked_destroy = false
local removed = false
local has_run = false
local other = nil
local other_from = nil

local function location(entity)
  return entity:get_component('mob'):get_world_grid_location()
end

local function root_frame(entity)
  local _, frame = next(entity:get_component('brindlemoor:ai'):get_execution_frames(ACTIVITY))
  return frame
end

-- Takes the action out of the walker's index, and tells each frame.
local function remove_action(entity)
  local ai = entity:get_component('brindlemoor:ai')
  ai:get_action_index():remove_action('raising_stop', ACTIVITY)
  for _, frame in pairs(ai:get_execution_frames(ACTIVITY)) do
    frame:on_action_index_changed('remove', 'raising_stop', nil)
  end
end

local RaisingStop = {}
RaisingStop.__index = RaisingStop

-- Ready only until it has run once: afterwards the walker's own actions
-- are the ones to choose. To be destroyed, it is never ready.
local raises = 0

function RaisingStop:start_thinking(ai, entity, args)
  if RAISE_IN == 'always' then
    raises = raises + 1
    if raises == 1 then
      check('the raising action raises')
    end
    error('ai stop check: this start_thinking raises on purpose')
  end
  if RAISE_IN == 'destroy' then
    -- Thinking for ever beside the walker's wandering, which it outranks.
    if not self.ran then
      self.ran = true
      thinks = true
      check('the raising action runs')
    end
  elseif not self.ran then
    ai:set_think_output()
  elseif raised and not thought_again then
    thought_again = true
    raised_from = location(entity)
    check('the walker thinks again')
  end
end

-- The raise of the clean-up the test names, once, after the action ran.
function RaisingStop:raise_in(step)
  if step == RAISE_IN and self.ran and not raised then
    raised = true
    raised_at = _host:get_realtime()
    check('its %s raises', step)
    error('ai stop check: this ' .. step .. ' raises on purpose')
  end
end

-- Destroys the action's own walker from its `hook`, noting another walker
-- that must move on.
local function destroy_own_walker(entity, hook)
  other = nil
  for _, entity_ in pairs(_veldrin.sim.get_all_entities()) do
    local ai_ = entity_:get_component('brindlemoor:ai')
    if entity_ ~= entity and ai_ ~= nil and ai_:get_action_index() ~= nil then
      other = entity_
    end
  end
  other_from = other and location(other)
  _veldrin.sim.destroy_entity(entity)
  destroyed = true
  raised_at = _host:get_realtime()
  check('its %s destroyed its walker', hook)
end

-- Destroys another walker from the action's run, while that walker's own
-- actions run on their thread; the action's own walker must move on.
local function destroy_another_walker(entity)
  for _, entity_ in pairs(_veldrin.sim.get_all_entities()) do
    local ai_ = entity_:get_component('brindlemoor:ai')
    if entity_ ~= entity and ai_ ~= nil and ai_:get_action_index() ~= nil then
      _veldrin.sim.destroy_entity(entity_)
      break
    end
  end
  other = entity
  other_from = location(entity)
  destroyed = true
  raised_at = _host:get_realtime()
  check('its run destroyed another walker')
end

-- The activity that "execute_destroys" executes from the action's start,
-- and its one action, whose start destroys the walker.
local END_WALKER = 'ai_stop_check:end_walker'
local EndWalker = {}
EndWalker.__index = EndWalker

function EndWalker:start_thinking(ai, entity, args)
  ai:set_think_output()
end

function EndWalker:start(ai, entity, args)
  destroy_own_walker(entity, 'execute')
end

local end_walker = {
  create_action = function(_, entity, name, ai)
    return setmetatable({ name = 'ai_stop_end_walker', does = END_WALKER, args = {},
                          priority = 1 }, EndWalker)
  end,
}

function RaisingStop:start(ai, entity, args)
  if RAISE_IN == 'execute_destroys' and not self.ran then
    self.ran = true
    has_run = true
    check('the raising action runs')
    ai:execute(END_WALKER, {})
    return
  end
  if RAISE_IN == 'start_destroys' and not self.ran then
    self.ran = true
    has_run = true
    check('the raising action runs')
    destroy_own_walker(entity, 'start')
    return
  end
  if RAISE_IN == 'stop_thinking' and not self.ran then
    self.ran = true
    check('the raising action runs')
    ai:abort('ai stop check: the start aborts')
  end
end

function RaisingStop:run(ai, entity, args)
  self.ran = true
  has_run = true
  check('the raising action runs')
  if RAISE_IN == 'run_destroys' then
    destroy_own_walker(entity, 'run')
  elseif RAISE_IN == 'run_destroys_other' then
    destroy_another_walker(entity)
  end
end

function RaisingStop:stop_thinking(ai, entity, args)
  self:raise_in(RAISE_IN == 'destroy' and 'destroy' or 'stop_thinking')
end

function RaisingStop:destroy()
  if RAISE_IN == 'destroy' and raised and not destroyed then
    destroyed = true
    check('the action is destroyed')
  end
  self:raise_in('remove')
end

function RaisingStop:stop(ai, entity, args)
  self:raise_in('stop')
end

-- An action that thinks each time the walker's frame thinks and is never
-- chosen: what says that the walker thinks again once the raising action
-- is gone. Each think calls on_think(entity).
local Observer = {}
Observer.__index = Observer

function Observer:start_thinking(ai, entity, args)
  self.on_think(entity)
end

local function observer_for(on_think)
  return {
    create_action = function(_, entity, name, ai)
      return setmetatable({ name = 'ai_stop_observer', does = ACTIVITY, args = {}, priority = 0,
                            on_think = on_think }, Observer)
    end,
  }
end

local observer = observer_for(function(entity)
  if raised and not thought_again then
    thought_again = true
    raised_from = location(entity)
    check('the walker thinks again')
  end
end)

-- Adds the action under the key to the walker's index and tells its frames.
local function add_action(entity, key, action)
  local ai = entity:get_component('brindlemoor:ai')
  ai:get_action_index():add_action(key, ACTIVITY, action)
  -- The walker's frames of the activity exist already: each is told.
  for _, frame in pairs(ai:get_execution_frames(ACTIVITY)) do
    frame:on_action_index_changed('add', key, action)
  end
end

-- "every": one action per walker, each hook raising the first time it is
-- called; start_thinking, for walker 1, as its root frame starts thinking
-- from stopped, and for walker 3 once the mod has armed it for the change
-- of the entity state.
local every = { walkers = {} }

local Everywhere = {}
Everywhere.__index = Everywhere

function Everywhere:raise(hook)
  if self.raised[hook] then
    return
  end
  self.raised[hook] = true
  local state = self.state
  state.raises = state.raises + 1
  state.last_raise = _host:get_realtime()
  check('walker %d: its %s raises', state.number, hook)
  error('ai stop check: this ' .. hook .. ' of walker ' .. state.number .. ' raises on purpose')
end

-- Walker 1's root frame starting to think from stopped: the walker's AI
-- starts it from plain Lua, which must carry on past the raise.
local function thinking_from_stopped(state)
  local frame = root_frame(state.entity)
  return frame ~= nil and frame:get_state() == 'starting_thinking'
end

function Everywhere:start_thinking(ai, entity, args)
  local state = self.state
  state.thinks = state.thinks + 1
  if state.armed or (state.number == 1 and thinking_from_stopped(state)) then
    state.armed = false
    self:raise('start_thinking')
  end
  -- Ready for two passes: the first ends in its raising start, the second
  -- in its raising run.
  if state.runs < 2 then
    ai:set_think_output()
  end
end

function Everywhere:start(ai, entity, args)
  self.state.runs = self.state.runs + 1
  self:raise('start')
end

function Everywhere:run(ai, entity, args)
  self:raise('run')
end

function Everywhere:stop_thinking(ai, entity, args)
  self:raise('stop_thinking')
end

function Everywhere:stop(ai, entity, args)
  self:raise('stop')
end

function Everywhere:destroy()
  self.state.destroyed = true
  self:raise('destroy')
end

local function everywhere_for(state)
  return {
    create_action = function(_, entity, name, ai)
      return setmetatable({ name = 'raising_stop', does = ACTIVITY, args = {}, priority = 3,
                            state = state, raised = {} }, Everywhere)
    end,
  }
end

-- The roads of each walker, one step per game loop; each answers true
-- once the walker is done with them.
local function every_step(state)
  local entity = state.entity
  if state.number == 3 and state.gone then
    return state.destroyed
  end
  if state.runs < 2 or state.thinks < 3 then
    return false
  end
  -- The removal and the change while the walker runs one of its own
  -- actions: the action thinks on beside it, and what the frame's thread
  -- does with them ends in that run, not in the walker's own Lua.
  local frame = root_frame(entity)
  local running = frame ~= nil and frame:get_state() == 'running'
  if state.number == 2 and not state.removed then
    if running then
      state.removed = true
      check('walker 2: its action is removed')
      remove_action(entity)
    end
    return false
  end
  if state.number == 3 and not state.changed then
    if running then
      state.changed = true
      check('walker 3: its entity state changes')
      state.armed = true
      local ok, err = pcall(frame._change_entity_state, frame, _veldrin.ai.EntityState(entity),
                            'ai stop check')
      state.armed = false
      if not ok then
        error(err, 0)
      end
    end
    return false
  end
  if state.number == 3 then
    state.gone = true
    check('walker 3: its entity is destroyed')
    _veldrin.sim.destroy_entity(entity)
    return false
  end
  -- Walkers 1 and 2 think on: two thinks and a move after their last
  -- raise.
  if state.since == nil or state.raises ~= state.since then
    state.since = state.raises
    state.observed_since = state.observed
    state.moved_from = location(entity)
    return false
  end
  return state.observed - state.observed_since >= 2 and location(entity) ~= state.moved_from
end

local function play_every()
  if every.started_at == nil then
    every.started_at = _host:get_realtime()
    local number = 0
    for _, entity in pairs(_veldrin.sim.get_all_entities()) do
      local ai = entity:get_component('brindlemoor:ai')
      if ai ~= nil and ai:get_action_index() ~= nil then
        number = number + 1
        local state = { number = number, entity = entity, thinks = 0, runs = 0, raises = 0,
                        observed = 0 }
        every.walkers[number] = state
        add_action(entity, 'raising_stop', everywhere_for(state))
        add_action(entity, 'ai_stop_observer', observer_for(function()
          state.observed = state.observed + 1
        end))
      end
    end
    check('the raising action is added to %d walkers', number)
    if number < 3 then
      check('failed: only %d walkers', number)
      _host:exit(1)
    end
    return
  end
  local done = true
  for _, state in ipairs(every.walkers) do
    if not state.done then
      state.done = every_step(state)
      if state.done then
        check('walker %d: done', state.number)
      end
      done = done and state.done
    end
  end
  if done then
    check('every walker thinks on')
    _host:exit(0)
  elseif _host:get_realtime() - every.started_at > GIVE_UP_SECONDS then
    for _, state in ipairs(every.walkers) do
      check('failed: walker %d thinks %d, runs %d, raises %d, observed %d, done %s', state.number,
            state.thinks, state.runs, state.raises, state.observed, tostring(state.done))
    end
    _host:exit(1)
  end
end

local raising_stop = {}

function raising_stop:create_action(entity, name, ai)
  return setmetatable({ name = 'raising_stop', does = ACTIVITY, args = {}, priority = 3 },
                      RaisingStop)
end


-- The first entity with an AI, once the new game has made its walkers.
local function find_walker()
  for _, entity in pairs(_veldrin.sim.get_all_entities()) do
    local ai = entity:get_component('brindlemoor:ai')
    if ai ~= nil and ai:get_action_index() ~= nil then
      return entity, ai
    end
  end
  return nil
end

veldrin.on_game_loop('ai_stop_check', function()
  if RAISE_IN == 'every' then
    if find_walker() ~= nil then
      play_every()
    end
    return
  end
  if walker == nil then
    local found, ai = find_walker()
    if found == nil then
      return
    end
    walker = found
    check('action added to %s', tostring(walker))
    if RAISE_IN == 'execute_destroys' then
      ai:get_action_index():add_action('ai_stop_end_walker', END_WALKER, end_walker)
    end
    add_action(walker, 'raising_stop', raising_stop)
    if RAISE_IN == 'remove' then
      add_action(walker, 'ai_stop_observer', observer)
    end
    return
  end
  if RAISE_IN == 'always' then
    if raises >= 12 then
      check('it raised twelve times')
      _host:exit(0)
    end
    return
  end
  if RAISE_IN == 'destroy' then
    if asked_destroy then
      if raised and destroyed then
        _host:exit(0)
      else
        check('failed: the walker\'s destroy raised: %s, destroyed the action: %s',
              tostring(raised), tostring(destroyed))
        _host:exit(1)
      end
    elseif thinks then
      asked_destroy = true
      _veldrin.sim.destroy_entity(walker)
    end
    return
  end
  if RAISE_IN == 'run_destroys' or RAISE_IN == 'start_destroys'
      or RAISE_IN == 'execute_destroys' or RAISE_IN == 'run_destroys_other' then
    if not destroyed then
      return
    end
    if other ~= nil and other:is_valid() and location(other) ~= other_from then
      check(RAISE_IN == 'run_destroys_other' and 'the walker moves on' or 'another walker moves')
      _host:exit(0)
    elseif _host:get_realtime() - raised_at > GIVE_UP_SECONDS then
      check('failed: no other walker moved within %d seconds', GIVE_UP_SECONDS)
      _host:exit(1)
    end
    return
  end
  if RAISE_IN == 'remove' and not removed then
    -- Once it has run, taken away while the walker does its own actions.
    local frame = root_frame(walker)
    if has_run and frame ~= nil and frame:get_state() == 'running' then
      removed = true
      remove_action(walker)
    end
    return
  end
  if not raised then
    return
  end
  if thought_again and location(walker) ~= raised_from then
    check('the walker moves again')
    _host:exit(0)
  elseif _host:get_realtime() - raised_at > GIVE_UP_SECONDS then
    check('failed: the walker did not think and move again within %d seconds', GIVE_UP_SECONDS)
    _host:exit(1)
  end
end)

return {}
