-- Stands still for a while: ready at once, it waits 2 to 5 seconds of
-- game time when it runs.
local veldrin = _host:require('veldrin.server')

local idle = {
  does = 'brindlemoor:wander',
  -- Milliseconds of game time.
  MIN_WAIT = 2000,
  MAX_WAIT = 5000,
}

local IdleAction = {}
IdleAction.__index = IdleAction

function idle:create_action(entity, name, ai)
  return setmetatable({
    name = 'idle',
    does = self.does,
    args = {},
    priority = 1,
  }, IdleAction)
end

function IdleAction:start_thinking(ai, entity, args)
  ai:set_think_output()
end

function IdleAction:_stop_waiting()
  if self._listener ~= nil then
    self._listener:destroy()
    self._listener = nil
  end
end

-- The game time is the root entity's clock; the game loop tells when it
-- has moved on far enough.
function IdleAction:run(ai, entity, args)
  local wait = _veldrin.math.get_default_rng():get_int(idle.MIN_WAIT, idle.MAX_WAIT)
  local wake_at = _veldrin.sim.get_entity(1):get_component('clock'):get_time() + wait
  local woken = false
  local waiting = false
  self._listener = veldrin.on_game_loop('idle', function(now)
    if now < wake_at then
      return
    end
    self:_stop_waiting()
    woken = true
    if waiting then
      ai:resume('rested')
    end
  end)
  while not woken do
    waiting = true
    ai:suspend('idling')
    waiting = false
  end
end

function IdleAction:stop(ai, entity, args)
  self:_stop_waiting()
end

function IdleAction:destroy()
  self:_stop_waiting()
end

return idle
