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
-- action. The test reads the "ai stop check:" lines of the log.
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

local function location(entity)
  return entity:get_component('mob'):get_world_grid_location()
end

local RaisingStop = {}
RaisingStop.__index = RaisingStop

-- Ready only until it has run once: afterwards the walker's own actions
-- are the ones to choose. To be destroyed, it is never ready.
function RaisingStop:start_thinking(ai, entity, args)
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

function RaisingStop:start(ai, entity, args)
  if RAISE_IN == 'stop_thinking' and not self.ran then
    self.ran = true
    check('the raising action runs')
    ai:abort('ai stop check: the start aborts')
  end
end

function RaisingStop:run(ai, entity, args)
  self.ran = true
  check('the raising action runs')
end

function RaisingStop:stop_thinking(ai, entity, args)
  self:raise_in(RAISE_IN == 'destroy' and 'destroy' or 'stop_thinking')
end

function RaisingStop:destroy()
  if RAISE_IN == 'destroy' and raised and not destroyed then
    destroyed = true
    check('the action is destroyed')
  end
end

function RaisingStop:stop(ai, entity, args)
  self:raise_in('stop')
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
  if walker == nil then
    local found, ai = find_walker()
    if found == nil then
      return
    end
    walker = found
    check('action added to %s', tostring(walker))
    ai:get_action_index():add_action('raising_stop', ACTIVITY, raising_stop)
    -- The walker's frames of the activity exist already: each is told.
    for _, frame in pairs(ai:get_execution_frames(ACTIVITY)) do
      frame:on_action_index_changed('add', 'raising_stop', raising_stop)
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
