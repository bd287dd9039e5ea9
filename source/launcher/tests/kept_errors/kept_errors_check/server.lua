-- A mod of the kept errors test only (kept_errors_test.sh copies it into
-- its game): gives the first walker an action that outranks its wandering
-- and, in its run (an AI thread, a coroutine), hands a value of the wrong
-- kind to three bindings inside pcall: its frames' active activities, a
-- call to an object without an address, and the controller of a data
-- store that is no table. It logs what each call ended in, lets the game
-- step on and ends it with code 0; a walker that has not run the action
-- GIVE_UP_SECONDS after it was added ends it with code 1. The test reads
-- the "kept errors check:" lines of the log.
local veldrin = _host:require('veldrin.server')

local GIVE_UP_SECONDS = 90
local STEPS_AFTER = 20
local ACTIVITY = 'brindlemoor:wander'
local logger = veldrin.log.create_logger('kept_errors_check')

local function check(text, ...)
  logger:write(0, 'kept errors check: ' .. text, ...)
end

local walker, ai_component = nil, nil
local added_at = nil
local ran = false
local steps = 0

local function outcome(name, fn)
  local ok, err = pcall(fn)
  if ok then
    check('%s returned', name)
  else
    check('%s raised: %s', name, tostring(err))
  end
end

local WrongKinds = {}
WrongKinds.__index = WrongKinds

function WrongKinds:start_thinking(ai, entity, args)
  if not ran then ai:set_think_output() end
end

function WrongKinds:run(ai, entity, args)
  ran = true
  check('the action runs in a coroutine: %s', tostring(coroutine.running() ~= nil))
  outcome('append_active_activities', function()
    for _, frame in pairs(ai_component:get_execution_frames(ACTIVITY)) do
      frame:append_active_activities(true)
    end
  end)
  outcome('call_obj', function() _veldrin.call_obj(newproxy(true), 'route') end)
  outcome('create_controller', function()
    local store = _veldrin.sim.create_datastore()
    store:set_controller(7)
    store:create_controller('kept')
  end)
end

local wrong_kinds = {}

function wrong_kinds:create_action(entity, name, ai)
  return setmetatable({ name = 'wrong_kinds', does = ACTIVITY, args = {}, priority = 3 },
                      WrongKinds)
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

veldrin.on_game_loop('kept_errors_check', function()
  if walker == nil then
    walker, ai_component = find_walker()
    if walker == nil then
      return
    end
    added_at = _host:get_realtime()
    check('action added')
    ai_component:get_action_index():add_action('wrong_kinds', ACTIVITY, wrong_kinds)
    for _, frame in pairs(ai_component:get_execution_frames(ACTIVITY)) do
      frame:on_action_index_changed('add', 'wrong_kinds', wrong_kinds)
    end
    return
  end
  if not ran then
    if _host:get_realtime() - added_at > GIVE_UP_SECONDS then
      check('failed: the action did not run within %d seconds', GIVE_UP_SECONDS)
      _host:exit(1)
    end
    return
  end
  steps = steps + 1
  if steps == STEPS_AFTER then
    check('the game stepped on')
    _host:exit(0)
  end
end)

return {}
